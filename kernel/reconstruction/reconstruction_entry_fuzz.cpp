// A reconstruction entry of a block file: the input is the XML of one "Reconstruction" element.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "core/property_tree_xml.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/fuzzing.h"

// Parses the input as XML, reads the entry into a reconstruction of a newly built project and, if
// that succeeds, writes it out again. Input that fails to parse or has no Reconstruction element
// ends the run early with 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ifstream in(lvx::testing::fuzzFile(data, size, "entry.xml"), std::ios::binary);
  KVT::ptree tree;
  try {
    KVT::readPropertyTreeXml(in, tree);
  } catch (const std::exception&) {
    return 0;
  }
  const KVT::ptree* entry = KVT::firstChild(tree, "Reconstruction");
  if (!entry) return 0;
  MasterKernel::Project project;
  project.setFilePath(lvx::testing::fuzzFolder() / "P.lvp");
  MasterKernel::Block* block =
      project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
  auto* reconstruction =
      block->addReconstruction(std::make_unique<MasterKernel::Reconstruction>(block, ""));
  KVT::ReadingContext context;
  // The input chooses its own version, so a value such as 1.1 reaches the old-entry conversion;
  // without the attribute the current path is taken.
  context.version = entry->get("<xmlattr>.version", "1.2");
  if (MasterKernel::readReconstruction(*entry, *reconstruction, context)) {
    KVT::ptree written;
    KVT::WritingContext writing;
    MasterKernel::writeReconstruction(written, *reconstruction, writing);
  }
  return 0;
}
