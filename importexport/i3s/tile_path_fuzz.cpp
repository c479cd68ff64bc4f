// The tile path text of a tile job ("1/4"): whatever parses prints back to a text that parses to
// the same path, and gives a node reference or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "importexport/i3s/node_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto path = lvx::i3s::parseI3SNodePath(text);
  if (!path) return 0;
  if (lvx::i3s::parseI3SNodePath(lvx::i3s::i3sNodePathText(*path)) != path) __builtin_trap();
  lvx::i3s::i3sNodeReferenceFromPath(*path);
  return 0;
}
