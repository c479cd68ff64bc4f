#pragma once

#include <array>
#include <iosfwd>

namespace KVT {

// A 2D point of doubles (x, y).
using Vec2 = std::array<double, 2>;

// Five-coefficient lens distortion of normalised image coordinates: radial K1 r^2 + K2 r^4 +
// K3 r^6 and tangential P1, P2.
struct Distortion {
  double K1 = 0;
  double K2 = 0;
  double K3 = 0;
  double P1 = 0;
  double P2 = 0;

  bool isNull() const { return K1 == 0 && K2 == 0 && K3 == 0 && P1 == 0 && P2 == 0; }

  // Applies the distortion to a normalised point. A point where the radial factor leaves
  // [0.5, 2] is returned unchanged: the model is not valid that far out.
  Vec2 apply(const Vec2& p) const;

  // Inverts the radial part (the tangential terms cannot be undone: a warning is printed once
  // per process and they are ignored). A point whose inverse scale leaves [0.5, 2], or that the
  // inversion cannot bracket, is returned unchanged.
  Vec2 remove(const Vec2& p) const;

  // The two inversion methods, for K1 alone and for the general radial polynomial.
  Vec2 removeRadialK1(const Vec2& p) const;
  Vec2 removeRadial(const Vec2& p) const;
  // The squared ideal radius s with s (1 + K1 s + K2 s^2 + K3 s^3)^2 = t, by bisection to 1e-6;
  // false when it cannot be bracketed.
  bool solveRadialSquared(double t, double& s) const;

  bool operator==(const Distortion& o) const {
    return K1 == o.K1 && K2 == o.K2 && K3 == o.K3 && P1 == o.P1 && P2 == o.P2;
  }
  bool operator!=(const Distortion& o) const { return !(*this == o); }
};

// Text form: K1 K2 K3 P1 P2 separated by single spaces, in scientific notation with 10 digits
// after the point (the scientific format is switched off again afterwards, the precision stays).
void writeDistortion(std::ostream& out, const Distortion& d);
void readDistortion(std::istream& in, Distortion& d);

}  // namespace KVT
