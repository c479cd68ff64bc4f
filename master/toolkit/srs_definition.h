#pragma once

// A spatial reference system as the widgets, signals and settings pass it around: a display name
// and the definition text the geodesy code understands ("EPSG:4978", "ENU:...", WKT).

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace lvx::master {

class SRSDefinition {
 public:
  // Registers the meta-type "SRSDefinition" on first use, so that values can travel in queued
  // signals and variants.
  SRSDefinition(const QString& name = QString(), const QString& definition = QString());

  // Values are the same system when their definitions match exactly; the name is only a label.
  bool operator==(const SRSDefinition& other) const { return definition == other.definition; }
  bool operator!=(const SRSDefinition& other) const { return !(*this == other); }

  // The id of the registered meta-type.
  static int metaTypeId();

  QString name;
  QString definition;
};

// The settings' stream form: the name, then the definition.
QDataStream& operator<<(QDataStream& stream, const SRSDefinition& srs);
QDataStream& operator>>(QDataStream& stream, SRSDefinition& srs);

}  // namespace lvx::master

Q_DECLARE_METATYPE(lvx::master::SRSDefinition)
