#pragma once

#include <memory>
#include <string>
#include <vector>

namespace MasterKernel {

class Production;
class InternalTile;

// What an export driver answers about one production. A driver object carries no data: every
// answer comes from its class and its arguments.
class ProductionDriver_private {
 public:
  virtual ~ProductionDriver_private() = default;

  // The key stored as a production's DriverName.
  virtual std::string key() const = 0;
  // The tile processing level the production's output depends on: 1 the tile's geometry, 2 its
  // geometry and texture.
  virtual int processingLevel(const Production& production) const;
  // Whether the output takes its colours through the reconstruction's colour equalization.
  virtual bool usesColorEqualization(const Production& production) const;
  // Called for every completed job of the production that covers a tile being reset, with the
  // tile's reset parts; nothing by default.
  virtual void tileReset(const Production& production, const InternalTile& tile,
                         int resetParts) const;
};

// Handle of a registered driver; it does not own the driver (the registry does).
class ProductionDriver {
 public:
  explicit ProductionDriver(ProductionDriver_private* driver) : driver_(driver) {}
  virtual ~ProductionDriver() = default;

  std::string name() const { return driver_->key(); }
  ProductionDriver_private* driver() const { return driver_; }

 private:
  ProductionDriver_private* driver_;
};

// The process-wide registry of export drivers, in registration order.
class ProductionDriverManager {
 public:
  static ProductionDriverManager& instance();
  virtual ~ProductionDriverManager();
  ProductionDriverManager(const ProductionDriverManager&) = delete;
  ProductionDriverManager& operator=(const ProductionDriverManager&) = delete;

  // The first registered driver whose key equals the name; null when none.
  const ProductionDriver* driver(const std::string& name) const;
  int driverCount() const { return static_cast<int>(handles_.size()); }
  const ProductionDriver& driverAt(int index) const { return *handles_.at(index); }

  // Takes the driver; the registry keeps it as long as it lives.
  void registerDriver(std::unique_ptr<ProductionDriver_private> driver);

 private:
  ProductionDriverManager() = default;

  std::vector<std::unique_ptr<ProductionDriver_private>> drivers_;
  std::vector<std::unique_ptr<ProductionDriver>> handles_;
};

}  // namespace MasterKernel
