/*
 * Checks how SRSDefinition compares, registers as a Qt meta-type and travels through data streams,
 * alone, in variants and in lists. Constructing a value registers the type, so a value is created
 * before the type is looked up by name. The round trips write to a byte array in an inner scope
 * and read it back through a second stream. Damaged input must leave the target list empty.
 */
#include "master/toolkit/srs_definition.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QVariant>

namespace lvx::master {
namespace {

TEST(SRSDefinition, EqualityIsOnTheExactDefinitionOnly) {
  struct Case {
    SRSDefinition a, b;
    bool equal;
  };
  // A different name does not matter, but a different letter case in the definition does. A
  // default value equals one made from two empty texts.
  const Case cases[] = {
      {{"ECEF", "EPSG:4978"}, {"Earth centred", "EPSG:4978"}, true},
      {{"ECEF", "EPSG:4978"}, {"ECEF", "epsg:4978"}, false},
      {{"ECEF", "EPSG:4978"}, {"ECEF", "EPSG:4326"}, false},
      {{}, {"", ""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal)
        << c.a.definition.toStdString() << " / " << c.b.definition.toStdString();
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
  QList<SRSDefinition> recent{{"A", "EPSG:1"}, {"B", "EPSG:2"}};
  // removeAll compares with operator==, so the entry named "A" goes although the value passed has
  // another name.
  EXPECT_EQ(recent.removeAll(SRSDefinition("other name", "EPSG:1")), 1);
  EXPECT_EQ(recent.front().name, "B");
}

TEST(SRSDefinition, RegistersItsMetaTypeOnceAndTravelsInVariants) {
  // This has to come before the lookup below, because the constructor is what makes the name known
  // to QMetaType.
  const SRSDefinition first("WGS 84", "EPSG:4326");
  const int id = QMetaType::type("SRSDefinition");
  ASSERT_NE(id, QMetaType::UnknownType);
  for (int i = 0; i < 100; ++i) SRSDefinition("ECEF", "EPSG:4978");
  EXPECT_EQ(QMetaType::type("SRSDefinition"), id);
  EXPECT_EQ(SRSDefinition::metaTypeId(), id);

  const QVariant value = QVariant::fromValue(first);
  EXPECT_EQ(value.userType(), id);
  EXPECT_EQ(value.value<SRSDefinition>().name, "WGS 84");
  // The meta-type's own construction: a copy of the given value, or two empty texts.
  void* copy = QMetaType::create(id, &first);
  EXPECT_EQ(static_cast<SRSDefinition*>(copy)->definition, "EPSG:4326");
  // The object was created through the meta-type, so it is destroyed through the same id and not
  // with a plain delete.
  QMetaType::destroy(id, copy);
  void* empty = QMetaType::create(id);
  EXPECT_TRUE(static_cast<SRSDefinition*>(empty)->name.isEmpty());
  EXPECT_TRUE(static_cast<SRSDefinition*>(empty)->definition.isEmpty());
  QMetaType::destroy(id, empty);
}

TEST(SRSDefinition, StreamsTheNameThenTheDefinition) {
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << SRSDefinition("Local", "ENU:46.2,6.1");
  }
  // Reading two plain strings shows that nothing, such as a version number, stands before or
  // between them in the stored form.
  QDataStream raw(bytes);
  QString name, definition;
  raw >> name >> definition;
  EXPECT_EQ(name, "Local");
  EXPECT_EQ(definition, "ENU:46.2,6.1");

  QDataStream in(bytes);
  SRSDefinition back;
  in >> back;
  EXPECT_EQ(back.name, "Local");
  EXPECT_EQ(back.definition, "ENU:46.2,6.1");
  // Settings store lists of them through variants.
  QByteArray listBytes;
  {
    QDataStream out(&listBytes, QIODevice::WriteOnly);
    // The variant finds the stream operators through the meta-type, so this fails if they are not
    // registered.
    out << QVariant::fromValue(SRSDefinition("ECEF", "EPSG:4978"));
  }
  QDataStream listIn(listBytes);
  QVariant read;
  listIn >> read;
  EXPECT_EQ(read.value<SRSDefinition>().definition, "EPSG:4978");
}

TEST(SRSDefinition, ListsTravelUnderTheirShortTypeName) {
  const QList<SRSDefinition> list{{"ECEF", "EPSG:4978"}, {"Local", "ENU:46.2,6.1"}};
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << QVariant::fromValue(list);
  }
  // A variant writes the name of a custom type into the stream. Bytes stored under one name can't
  // be read back under another, so the short name is part of the format.
  EXPECT_TRUE(bytes.contains("QList<SRSDefinition>"));
  EXPECT_FALSE(bytes.contains("lvx::master"));
  QDataStream in(bytes);
  QVariant read;
  in >> read;
  EXPECT_EQ(read.userType(), SRSDefinition::listMetaTypeId());
  const auto back = read.value<QList<SRSDefinition>>();
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back[1].name, "Local");
  EXPECT_EQ(back[1].definition, "ENU:46.2,6.1");
}

TEST(SRSDefinition, DamagedListStreamsReadAsEmptyListsWithoutHugeAllocations) {
  QByteArray whole;
  {
    QDataStream out(&whole, QIODevice::WriteOnly);
    out << QList<SRSDefinition>{{"ECEF", "EPSG:4978"}, {"Local", "ENU:46.2,6.1"}};
  }
  QByteArray hugeCount;
  {
    QDataStream out(&hugeCount, QIODevice::WriteOnly);
    // The count announces 4294967280 entries, but one follows; reserving room for them up front
    // would exhaust the memory.
    out << quint32(0xFFFFFFF0) << SRSDefinition("ECEF", "EPSG:4978");
  }
  // The first case still holds one intact entry, which has to be dropped with the broken one. In
  // the second, four bytes are just the count of 2.
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"cut in the last entry", whole.left(whole.size() - 3)},
      {"cut after the count", whole.left(4)},
      {"count far beyond the entries", hugeCount},
      {"empty", QByteArray()},
  };
  for (const auto& c : cases) {
    QDataStream in(c.bytes);
    // The list starts with an entry, so the test also shows that a failed read removes what was
    // there before.
    QList<SRSDefinition> list{{"old", "EPSG:1"}};
    in >> list;
    EXPECT_TRUE(list.isEmpty()) << c.name;
  }
}

}  // namespace
}  // namespace lvx::master
