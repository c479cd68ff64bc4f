#pragma once

namespace MasterKernel {

class ProductionDriverManager;

// Registers one driver of each kind in their fixed order: Internal, LVX, OSGB, OBJ,
// LODTreeExport, LAS, SpacEyes3D, Orthophoto/DSM, ESRI i3s (a placeholder here).
void registerProductionDrivers(ProductionDriverManager& manager);

}  // namespace MasterKernel
