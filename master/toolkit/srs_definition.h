#pragma once

// A spatial reference system as the widgets, signals and settings pass it around: a display name
// and the definition text the geodesy code understands ("EPSG:4978", "ENU:...", WKT).

#include <QDataStream>
#include <QList>
#include <QMetaType>
#include <QString>

namespace lvx::master {

class SRSDefinition {
 public:
  // Registers the meta-types "SRSDefinition" and "QList<SRSDefinition>" with their stream
  // operators on first use, so that values can travel in queued signals, variants and settings.
  SRSDefinition(const QString& name = QString(), const QString& definition = QString());

  // Values are the same system when their definitions match exactly; the name is only a label.
  bool operator==(const SRSDefinition& other) const { return definition == other.definition; }
  bool operator!=(const SRSDefinition& other) const { return !(*this == other); }

  // The id of the registered meta-type.
  static int metaTypeId();
  // The id of "QList<SRSDefinition>", registered with it.
  static int listMetaTypeId();

  QString name;
  QString definition;
};

// The settings' stream form: the name, then the definition.
QDataStream& operator<<(QDataStream& stream, const SRSDefinition& srs);
QDataStream& operator>>(QDataStream& stream, SRSDefinition& srs);
// A list: a 32-bit count, then the entries. A stream that ends or breaks before the last entry
// reads as an empty list; the count is never trusted for an allocation.
QDataStream& operator<<(QDataStream& stream, const QList<SRSDefinition>& list);
QDataStream& operator>>(QDataStream& stream, QList<SRSDefinition>& list);

}  // namespace lvx::master

// Registered under the short names "SRSDefinition" and "QList<SRSDefinition>", which the stored
// settings carry.
template <>
struct QMetaTypeId<lvx::master::SRSDefinition> {
  enum { Defined = 1 };
  static int qt_metatype_id() {
    static QBasicAtomicInt id = Q_BASIC_ATOMIC_INITIALIZER(0);
    if (const int known = id.loadAcquire()) return known;
    const int registered = qRegisterMetaType<lvx::master::SRSDefinition>(
        "SRSDefinition", reinterpret_cast<lvx::master::SRSDefinition*>(quintptr(-1)));
    id.storeRelease(registered);
    return registered;
  }
};
