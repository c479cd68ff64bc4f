#include "kernel/production/production_driver.h"

namespace MasterKernel {

int ProductionDriver_private::processingLevel(const Production&) const { return 2; }

bool ProductionDriver_private::usesColorEqualization(const Production&) const { return true; }

void ProductionDriver_private::tileReset(const Production&, const InternalTile&, int) const {}

ProductionDriverManager& ProductionDriverManager::instance() {
  static ProductionDriverManager manager;
  return manager;
}

ProductionDriverManager::~ProductionDriverManager() = default;

const ProductionDriver* ProductionDriverManager::driver(const std::string& name) const {
  for (const auto& handle : handles_)
    if (handle->name() == name) return handle.get();
  return nullptr;
}

void ProductionDriverManager::registerDriver(std::unique_ptr<ProductionDriver_private> driver) {
  if (!driver) return;
  handles_.push_back(std::make_unique<ProductionDriver>(driver.get()));
  drivers_.push_back(std::move(driver));
}

}  // namespace MasterKernel
