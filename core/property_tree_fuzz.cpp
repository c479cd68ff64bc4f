// Enciphered property-tree files: the input is the XML payload of a container of type "xml".
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <cstdint>

#include <optional>
#include <string>

#include "core/property_tree.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::ptree tree;
  if (!KVT::loadPropertyTree(tree, lvx::testing::fuzzContainer(data, size, "xml", "tree.xml"),
                             true))
    return 0;
  // Typed reads of every child of the root, as the serializable objects do them.
  for (const auto& [root, node] : tree) {
    for (const auto& child : node) {
      const std::string key = root + "." + child.first;
      int i = 0;
      double d = 0;
      bool b = false;
      boost::posix_time::ptime t;
      std::optional<unsigned int> u;
      KVT::readChild(tree, key, i);
      KVT::readChild(tree, key, d);
      KVT::readChild(tree, key, b);
      KVT::readChild(tree, key, t);
      KVT::readChild(tree, key, u);
    }
  }
  return 0;
}
