#pragma once

// How the photo editors write camera and pose values as text and read back what the user typed.

#include <QString>

#include <cstdint>
#include <optional>

#include "core/matrix3.h"

namespace lvx::master {

// At most 6 significant digits, the shorter of fixed and exponent notation.
QString sixDigits(double value);
// A finite number, blanks around it allowed; "inf", "nan" and anything else read as none.
std::optional<double> readFiniteNumber(const QString& text);
// A length in millimetres as typed: an optional trailing `unit` (case-sensitive) is dropped
// first. Only a finite number above 0 is a length; anything else reads as none.
std::optional<double> readPositiveLength(const QString& text, const QString& unit = "mm");

// "[a1; a2; ...; a9]" with the elements in storage order, fixed notation with 6 decimals.
QString rotationText(const KVT::Matrix_3& rotation);
// The result of reading a rotation: an empty text is valid and means no rotation.
struct RotationReading {
  bool valid = false;
  std::optional<KVT::Matrix_3> rotation;
};
RotationReading readRotation(const QString& text);

// "%1 MB" above 1048576 bytes, "%1 KB" above 1024, "%1 B" for any other positive size (integer
// divisions); empty for 0 or less.
QString fileSizeText(std::int64_t bytes);
// The model, or the make and the model when the model does not already name the make (letter
// case aside).
QString cameraText(const QString& make, const QString& model);

}  // namespace lvx::master
