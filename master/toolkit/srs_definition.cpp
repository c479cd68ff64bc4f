#include "master/toolkit/srs_definition.h"

namespace lvx::master {

SRSDefinition::SRSDefinition(const QString& name, const QString& definition)
    : name(name), definition(definition) {
  metaTypeId();
}

int SRSDefinition::metaTypeId() {
  static const int id = [] {
    const int registered = qMetaTypeId<SRSDefinition>();
    qRegisterMetaTypeStreamOperators<SRSDefinition>("SRSDefinition");
    qRegisterMetaTypeStreamOperators<QList<SRSDefinition>>("QList<SRSDefinition>");
    return registered;
  }();
  return id;
}

int SRSDefinition::listMetaTypeId() {
  metaTypeId();
  return qMetaTypeId<QList<SRSDefinition>>();
}

QDataStream& operator<<(QDataStream& stream, const SRSDefinition& srs) {
  return stream << srs.name << srs.definition;
}

QDataStream& operator>>(QDataStream& stream, SRSDefinition& srs) {
  return stream >> srs.name >> srs.definition;
}

QDataStream& operator<<(QDataStream& stream, const QList<SRSDefinition>& list) {
  stream << quint32(list.size());
  for (const SRSDefinition& srs : list) stream << srs;
  return stream;
}

QDataStream& operator>>(QDataStream& stream, QList<SRSDefinition>& list) {
  list.clear();
  quint32 count = 0;
  stream >> count;
  // Entries are appended as they arrive: a count from a damaged stream allocates nothing.
  for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
    SRSDefinition srs;
    stream >> srs;
    if (stream.status() == QDataStream::Ok) list.append(srs);
  }
  // A list cut short is no list: half a stored list would pass for the whole.
  if (stream.status() != QDataStream::Ok) list.clear();
  return stream;
}

}  // namespace lvx::master
