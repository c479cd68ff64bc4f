/*
 * Holds the default answers an export driver gives and the registry that owns the drivers. Option
 * questions take one path: the driver's declarations are built anew through declareOptions and
 * handed, with the reconstruction's frame, to the free functions that resolve or propose values.
 * File questions go through virtual methods, so an override of the job folder or of the output
 * extensions also changes the paths and deletions built on it. The registry keeps owned drivers
 * and their handles in two lists, so that a driver can be exchanged behind a handle callers
 * already hold.
 */
#include "kernel/production/production_driver.h"

#include "kernel/production/driver_options.h"
#include "kernel/production/drivers/production_drivers.h"
#include "kernel/production/output_naming.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace MasterKernel {

namespace {

// Nothing is cached: a driver that keeps the empty declareOptions yields an empty tree here.
KVT::ptree declarationsOf(const ProductionDriver_private& driver) {
  KVT::ptree declarations;
  driver.declareOptions(declarations);
  return declarations;
}

}  // namespace

bool hasTiledMeshCapability(const std::string& name) {
  return name == "Cap_disableTexture" || name == "Cap_LOD" || name == "Cap_SRS";
}

// Without a parent reconstruction the frame keeps its default values, so callers need no check of
// their own.
ReconstructionFrame reconstructionFrame(const Production& production) {
  ReconstructionFrame frame;
  if (const Reconstruction* reconstruction = production.parentReconstruction()) {
    frame.georeferenced = reconstruction->isGeoreferenced();
    frame.internalSrs = reconstruction->internalSRS();
  }
  return frame;
}

std::vector<std::string> tileNames(const Production& production) {
  std::vector<std::string> names;
  for (const InternalTile* tile : production.tiles()) names.push_back(tile->name());
  return names;
}

// An empty path in a property tree names the tree itself, so without the first test an empty
// option would count as declared.
bool declaresOption(const KVT::ptree& declarations, const std::string& option) {
  return !option.empty() && declarations.get_child_optional(option).has_value();
}

std::string optionItemName(const KVT::ptree& declarations, const std::string& option,
                           const std::string& value) {
  const auto node = option.empty() ? boost::none : declarations.get_child_optional(option);
  if (!node) return {};
  // Values are compared as text, so "1" does not match "1.0". A matching item without a "Name" is
  // passed over and a later one can still answer.
  for (const auto& [key, item] : *node) {
    if (key != "Item") continue;
    const auto itemValue = item.get_child_optional("Value");
    const auto name = item.get_child_optional("Name");
    if (itemValue && name && itemValue->data() == value) return name->data();
  }
  return {};
}

std::string ProductionDriver_private::formatKey() const { return MasterKernel::formatKey(key()); }

void ProductionDriver_private::declareOptions(KVT::ptree&) const {}

void ProductionDriver_private::resolveOptions(KVT::ptree& options,
                                              const Production& production) const {
  resolveOptionTree(options, declarationsOf(*this), reconstructionFrame(production));
}

// Works from declarations and frame alone; defaultOptionValue below also passes the production's
// stored options.
std::string ProductionDriver_private::srs(const Production& production) const {
  return proposedSrs(declarationsOf(*this), reconstructionFrame(production));
}

std::string ProductionDriver_private::srsOrigin(const Production& production,
                                                const std::string& srs) const {
  return proposedSrsOrigin(declarationsOf(*this), reconstructionFrame(production), srs);
}

KVT::ptree ProductionDriver_private::defaultOptionValue(const std::string& name,
                                                        const Production& production) const {
  return MasterKernel::defaultOptionValue(name, declarationsOf(*this), production.driverOptions(),
                                          reconstructionFrame(production));
}

bool ProductionDriver_private::hasCapability(const std::string&) const { return false; }

std::filesystem::path ProductionDriver_private::outputSubDirectory(
    const std::filesystem::path& outputDirectory, const std::string& jobName) const {
  return MasterKernel::outputSubDirectory(outputDirectory, jobName);
}

std::filesystem::path ProductionDriver_private::tileOutputPath(
    const std::filesystem::path& outputDirectory, const std::string& jobName) const {
  const std::filesystem::path folder = outputSubDirectory(outputDirectory, jobName);
  // An empty folder must stop here: joined with the file name it would give a path relative to the
  // working directory. Otherwise job "Tile_1" of a driver with key "OBJ" gets folder/Tile_1.obj.
  if (folder.empty()) return {};
  return folder / (jobName + "." + formatKey());
}

int ProductionDriver_private::processingLevel(const Production&) const { return 2; }

bool ProductionDriver_private::usesColorEqualization(const Production&) const { return true; }

bool ProductionDriver_private::tileExtraData(const ProductionJob&, KVT::ptree&) const {
  return true;
}

bool ProductionDriver_private::tileOutputFiles(const std::filesystem::path& directory,
                                               const std::string& jobName,
                                               std::vector<std::filesystem::path>& files) const {
  return MasterKernel::tileOutputFiles(
      directory, jobName, [this](const std::string& ext) { return isOutputExtension(ext); }, files);
}

bool ProductionDriver_private::deleteOutputs(const std::filesystem::path& directory,
                                             const std::string& jobName) const {
  std::vector<std::filesystem::path> files;
  if (!tileOutputFiles(directory, jobName, files)) return false;
  std::error_code error;
  // The error code keeps a file that is already gone or locked from throwing and stopping the
  // loop; the result speaks for the listing, not for each removal.
  for (const auto& file : files) std::filesystem::remove(file, error);
  return true;
}

void ProductionDriver_private::tileReset(const Production&, const InternalTile&, int) const {}

bool ProductionDriver_private::allowsSubmissionWithoutJobs(const Production&) const { return true; }

// Takes no production, so no SRS or origin can be proposed here as resolveOptions does.
void ProductionDriver_private::optionDefaults(KVT::ptree& options) const {
  applyOptionDefaults("", declarationsOf(*this), options);
}

bool ProductionDriver_private::isOutputExtension(const std::string&) const { return false; }

std::filesystem::path ProductionDriver_private::sceneFileName(const Production&) const {
  return {};
}

bool ProductionDriver_private::finalize(const Production&) const { return true; }

std::size_t MeshProductionDriver::produceTiles(
    const std::vector<const KVT::TileModel*>& models) const {
  // The count is also the index of the next node: if the third of five fails, the result is 2 and
  // the last two are not tried. An empty list gives 0, equal to its size.
  std::size_t written = 0;
  while (written < models.size() && produceTile(*models[written])) ++written;
  return written;
}

bool ProductionDriver_private::writeMetadata(const Production& production) const {
  const Reconstruction* reconstruction = production.parentReconstruction();
  return writeProductionMetadata(production.destination(), production.resolvedDriverOptions(),
                                 reconstruction ? reconstruction->internalSRS() : std::string());
}

ProductionDriverManager& ProductionDriverManager::instance() {
  static ProductionDriverManager manager;
  // The second static runs the registration once, after the manager exists. Registration must use
  // the manager it is given: calling instance() from inside would re-enter this initialization.
  static const bool filled = (registerProductionDrivers(manager), true);
  (void)filled;
  return manager;
}

ProductionDriverManager::~ProductionDriverManager() = default;

const ProductionDriver* ProductionDriverManager::driver(const std::string& name) const {
  for (const auto& handle : handles_)
    if (handle->name() == name) return handle.get();
  return nullptr;
}

void ProductionDriverManager::registerDriver(std::unique_ptr<ProductionDriver_private> driver) {
  if (!driver || this->driver(driver->key())) return;
  // The handle takes the raw pointer before the move below empties the argument. A driver refused
  // above is destroyed with the argument.
  handles_.push_back(std::make_unique<ProductionDriver>(driver.get()));
  drivers_.push_back(std::move(driver));
}

void ProductionDriverManager::replaceDriver(std::unique_ptr<ProductionDriver_private> driver) {
  if (!driver) return;
  for (const auto& handle : handles_) {
    if (handle->name() != driver->key()) continue;
    for (auto& owned : drivers_) {
      if (owned.get() != handle->driver_) continue;
      // The handle is redirected first, because the move empties the argument. Pointers taken
      // earlier from the handle's driver() dangle afterwards, while the handle itself stays valid.
      handle->driver_ = driver.get();
      owned = std::move(driver);  // the replaced driver goes
      // Leaving at once is needed: the argument is now null and another pass would call key()
      // through it.
      return;
    }
  }
  registerDriver(std::move(driver));
}

}  // namespace MasterKernel
