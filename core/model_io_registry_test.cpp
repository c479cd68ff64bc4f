/*
 * Checks that a reader/writer is found by extension while its registration object lives, and that
 * the earlier of two claimants of one extension wins. Two fakes supply the extension lists; both
 * claim "lvx", which makes the order of registration visible. The registry belongs to the whole
 * process, so the tests register through scoped holders and leave it empty behind them.
 */
#include "core/model_io_registry.h"

#include <gtest/gtest.h>

namespace {

class FakeModelFiles : public KVT::ModelReaderWriter {
 public:
  std::vector<std::pair<std::string, std::string>> supportedExtensions() const override {
    return {{"kvt", "3D model intermediate file format"}, {"lvx", "3D model file format"}};
  }
};

class FakeMeshFiles : public KVT::ModelReaderWriter {
 public:
  std::vector<std::pair<std::string, std::string>> supportedExtensions() const override {
    return {{"obj", "mesh"}, {"lvx", "second claim"}};
  }
};

TEST(ModelIoRegistry, RegistrationLivesAsLongAsItsHolder) {
  EXPECT_EQ(KVT::findModelReaderWriter("kvt"), nullptr);
  {
    KVT::ModelReaderWriterRegistration registration(std::make_shared<FakeModelFiles>());
    const auto& rw = registration.readerWriter();
    struct Case {
      const char* path;
      bool found;
    };
    // "scene.LVX" matches through lower-casing, while "kvt" is a file name without an extension
    // and finds nothing.
    const Case cases[] = {
        {"tile.kvt", true}, {"scene.LVX", true}, {"mesh.obj", false}, {"kvt", false}, {"", false}};
    for (const Case& c : cases)
      EXPECT_EQ(KVT::modelReaderWriterForPath(c.path) == rw, c.found) << c.path;
    EXPECT_EQ(KVT::findModelReaderWriter("KVT"), rw);

    // A second entry would survive the single removal below and still be found.
    KVT::addModelReaderWriter(rw);  // once is enough
    EXPECT_TRUE(KVT::removeModelReaderWriter(rw));
    EXPECT_EQ(KVT::findModelReaderWriter("kvt"), nullptr);
    // Registered again so that the holder's destructor has an entry to remove.
    KVT::addModelReaderWriter(rw);
  }
  EXPECT_EQ(KVT::findModelReaderWriter("kvt"), nullptr);
  EXPECT_FALSE(KVT::removeModelReaderWriter(std::make_shared<FakeModelFiles>()));
}

TEST(ModelIoRegistry, FirstRegisteredWins) {
  KVT::ModelReaderWriterRegistration first(std::make_shared<FakeModelFiles>());
  KVT::ModelReaderWriterRegistration second(std::make_shared<FakeMeshFiles>());
  EXPECT_EQ(KVT::findModelReaderWriter("lvx"), first.readerWriter());
  EXPECT_EQ(KVT::findModelReaderWriter("obj"), second.readerWriter());
}

}  // namespace
