/*
 * Fills a driver manager with one instance of each production driver, handing each over as a
 * unique_ptr.
 */
#include "kernel/production/drivers/production_drivers.h"

#include <memory>

#include "kernel/production/drivers/i3s_placeholder_driver.h"
#include "kernel/production/drivers/mesh_drivers.h"
#include "kernel/production/drivers/ortho_dsm_driver.h"
#include "kernel/production/drivers/spaceyes3d_driver.h"

namespace MasterKernel {

// The manager lists drivers in the order of these calls, and tests compare the whole list, so
// inserting a driver in the middle shifts the index of those after it.
void registerProductionDrivers(ProductionDriverManager& manager) {
  manager.registerDriver(std::make_unique<Internal_productionDriver>());
  manager.registerDriver(std::make_unique<LVX_productionDriver>());
  manager.registerDriver(std::make_unique<OSGB_productionDriver>());
  manager.registerDriver(std::make_unique<OBJ_productionDriver>());
  manager.registerDriver(std::make_unique<LODTreeExport_productionDriver>());
  manager.registerDriver(std::make_unique<LAS_productionDriver>());
  manager.registerDriver(std::make_unique<SpacEyes3D_productionDriver>());
  manager.registerDriver(std::make_unique<OrthoDSM_productionDriver>());
  // Holds the key "ESRI i3s" and its place in the list until replaceDriver() puts another driver
  // there.
  manager.registerDriver(std::make_unique<I3SPlaceholder_productionDriver>());
}

}  // namespace MasterKernel
