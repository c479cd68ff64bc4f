/*
 * Turns camera and pose values into field text and reads typed text back. Lengths and rotation
 * elements both go through readFiniteNumber(), which trims blanks and refuses infinities, so they
 * follow the same number rules. Unusable text gives an empty result or, for a rotation, valid =
 * false, which tells it from an empty field.
 */
#include "master/pages/block/photo_fields.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

namespace lvx::master {

QString sixDigits(double value) { return QString::number(value, 'g', 6); }

std::optional<double> readFiniteNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> readPositiveLength(const QString& text, const QString& unit) {
  QString number = text.trimmed();
  // The unit goes once, from the end: "24 mm" becomes "24 ", and the blank left over is trimmed by
  // readFiniteNumber().
  if (!unit.isEmpty() && number.endsWith(unit)) number.chop(unit.size());
  const std::optional<double> value = readFiniteNumber(number);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

QString rotationText(const KVT::Matrix_3& rotation) {
  QStringList parts;
  for (double element : rotation.elements()) parts << QString::number(element, 'f', 6);
  return "[" + parts.join("; ") + "]";
}

RotationReading readRotation(const QString& text) {
  RotationReading reading;
  if (text.isEmpty()) {
    reading.valid = true;
    return reading;
  }
  if (!text.startsWith('[') || !text.endsWith(']') || text.size() < 2) return reading;
  const QStringList parts = text.mid(1, text.size() - 2).split(';');
  if (parts.size() != 9) return reading;
  std::array<double, 9> elements{};
  for (int i = 0; i < 9; ++i) {
    const std::optional<double> value = readFiniteNumber(parts[i]);
    if (!value) return reading;
    elements[i] = *value;
  }
  // Set after the ninth element is read, so a text that fails halfway, such as
  // "[1;0;0;0;x;0;0;0;1]", leaves the result invalid and without a rotation.
  reading.valid = true;
  reading.rotation = KVT::Matrix_3(elements);
  return reading;
}

QString fileSizeText(std::int64_t bytes) {
  if (bytes > 1048576)
    return QCoreApplication::translate("W_photoDetails", "%1 MB").arg(bytes / 1048576);
  if (bytes > 1024) return QCoreApplication::translate("W_photoDetails", "%1 KB").arg(bytes / 1024);
  if (bytes > 0) return QCoreApplication::translate("W_photoDetails", "%1 B").arg(bytes);
  return QString();
}

QString cameraText(const QString& make, const QString& model) {
  if (!make.isEmpty() && !model.contains(make, Qt::CaseInsensitive))
    return model.isEmpty() ? make : make + " " + model;
  return model;
}

}  // namespace lvx::master
