#include "master/toolkit/srs_definition.h"

namespace lvx::master {

SRSDefinition::SRSDefinition(const QString& name, const QString& definition)
    : name(name), definition(definition) {
  metaTypeId();
}

int SRSDefinition::metaTypeId() {
  static const int id = [] {
    const int registered = qRegisterMetaType<SRSDefinition>("SRSDefinition");
    qRegisterMetaTypeStreamOperators<SRSDefinition>("SRSDefinition");
    return registered;
  }();
  return id;
}

QDataStream& operator<<(QDataStream& stream, const SRSDefinition& srs) {
  return stream << srs.name << srs.definition;
}

QDataStream& operator>>(QDataStream& stream, SRSDefinition& srs) {
  return stream >> srs.name >> srs.definition;
}

}  // namespace lvx::master
