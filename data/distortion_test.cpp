#include "data/distortion.h"
#include "testing/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

using KVT::Distortion;
using KVT::Vec2;

TEST(Distortion, ApplyRadialAndTangential) {
  struct Case {
    Distortion d;
    Vec2 p;
    Vec2 expected;
  };
  const Case cases[] = {
      {{}, {0.3, -0.2}, {0.3, -0.2}},
      // r2 = 0.25, f = 1 + 0.1 * 0.25 = 1.025.
      {{0.1, 0, 0, 0, 0}, {0.3, 0.4}, {0.3075, 0.41}},
      // r2 = 1: f = 1 + K1 + K2 + K3.
      {{0.2, 0.5, 0.25, 0, 0}, {1, 0}, {1.95, 0}},
      // Tangential: x' = x + P1 (r2 + 2x^2) + 2 P2 x y, y' = y + P2 (r2 + 2y^2) + 2 P1 x y.
      {{0, 0, 0, 0.01, 0.02},
       {0.5, 0.25},
       {0.5 + 0.01 * (0.3125 + 0.5) + 2 * 0.02 * 0.125,
        0.25 + 0.02 * (0.3125 + 0.125) + 2 * 0.01 * 0.125}},
      // f = 0 (K1 = -1 at r = 1) is outside [0.5, 2]: unchanged.
      {{-1, 0, 0, 0, 0}, {1, 0}, {1, 0}},
      // f = 2.5 outside the guard, even with tangential terms.
      {{1.5, 0, 0, 0.1, 0}, {0, 1}, {0, 1}},
      // f exactly at the guard bounds is still applied.
      {{1, 0, 0, 0, 0}, {1, 0}, {2, 0}},
      {{-0.5, 0, 0, 0, 0}, {0, 1}, {0, 0.5}},
  };
  for (const Case& c : cases) {
    const Vec2 out = c.d.apply(c.p);
    EXPECT_NEAR(out[0], c.expected[0], 1e-15) << c.d.K1 << " " << c.p[0];
    EXPECT_NEAR(out[1], c.expected[1], 1e-15) << c.d.K1 << " " << c.p[1];
  }
}

TEST(Distortion, RemoveInvertsApplyOverAGrid) {
  const Distortion coefficients[] = {
      {0.1, 0, 0, 0, 0},        {-0.25, 0, 0, 0, 0},       {0.4, 0, 0, 0, 0},
      {-0.2, 0.05, 0, 0, 0},    {0.1, -0.05, 0.02, 0, 0},  {0, 0, 0.3, 0, 0},
      {-0.3, 0.1, -0.02, 0, 0}, {0.05, 0.01, 0.001, 0, 0},
  };
  int checked = 0;
  for (const Distortion& d : coefficients) {
    for (double x = -1.2; x <= 1.2001; x += 0.1) {
      for (double y = -0.9; y <= 0.9001; y += 0.1) {
        const Vec2 p{x, y};
        const double r2 = x * x + y * y;
        const double f = 1 + r2 * (d.K1 + r2 * (d.K2 + r2 * d.K3));
        if (f < 0.5 || f > 2) continue;
        // Only where the observed radius grows with the ideal one is the inverse unique.
        const double dr = 1 + r2 * (3 * d.K1 + r2 * (5 * d.K2 + r2 * 7 * d.K3));
        if (dr <= 0.05) continue;
        const Vec2 back = d.remove(d.apply(p));
        ASSERT_NEAR(back[0], x, 1e-6)
            << d.K1 << " " << d.K2 << " " << d.K3 << " at " << x << "," << y;
        ASSERT_NEAR(back[1], y, 1e-6)
            << d.K1 << " " << d.K2 << " " << d.K3 << " at " << x << "," << y;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(Distortion, RemoveLeavesTheCentreAndStrongDistortionAlone) {
  struct Case {
    Distortion d;
    Vec2 p;
  };
  const Case cases[] = {
      {{0.3, 0, 0, 0, 0}, {0, 0}},    // K1 method, rd = 0
      {{0.3, 0.1, 0, 0, 0}, {0, 0}},  // general method, t = 0
      {{}, {0.7, -0.1}},              // no distortion
      // r^3 + r = 10 gives r = 2, a scale of 0.2, outside [0.5, 2].
      {{1, 0, 0, 0, 0}, {10, 0}},
      // Coefficients that are not numbers cannot be bracketed: unchanged, and no endless loop.
      {{0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {0.5, 0.5}},
      {{0.1, 0.1, 0, 0, 0}, {std::numeric_limits<double>::infinity(), 0}},
      {{0.1, -0.1, 0.1, 0, 0}, {1e200, 1e200}},
  };
  for (const Case& c : cases) {
    const Vec2 out = c.d.remove(c.p);
    EXPECT_EQ(out, c.p) << c.d.K1 << " " << c.d.K2 << " at " << c.p[0];
  }
}

TEST(Distortion, TangentialWarningOnceAndRadialPartStillInverted) {
  const Distortion d{0.1, 0, 0, 0.001, 0};
  const Distortion radialOnly{0.1, 0, 0, 0, 0};
  const Vec2 observed = radialOnly.apply({0.4, 0.3});
  Vec2 first, second;
  const std::string printed = lvx::testing::capture([&] {
                                first = d.remove(observed);
                                second = d.remove(observed);
                              }).out;
  EXPECT_EQ(printed,
            "Warning: distortion::_remove: currently, we don't know how to undo tangential "
            "distortion\n");
  EXPECT_NEAR(first[0], 0.4, 1e-9);
  EXPECT_NEAR(first[1], 0.3, 1e-9);
  EXPECT_EQ(first, second);
}

TEST(Distortion, TextForm) {
  const Distortion d{-0.125, 0.5, 1e-7, 0, -3};
  std::ostringstream out;
  writeDistortion(out, d);
  EXPECT_EQ(out.str(),
            "-1.2500000000e-01 5.0000000000e-01 1.0000000000e-07 0.0000000000e+00 "
            "-3.0000000000e+00");
  // Scientific notation is switched off again, the precision stays.
  out.str("");
  out << 0.1234567890123;
  EXPECT_EQ(out.str(), "0.123456789");
  std::istringstream in("-0.125 0.5 1e-7 0 -3");
  Distortion back;
  readDistortion(in, back);
  EXPECT_TRUE(in);
  EXPECT_EQ(back, d);
  EXPECT_TRUE(Distortion{}.isNull());
  EXPECT_FALSE(back.isNull());
}

}  // namespace
