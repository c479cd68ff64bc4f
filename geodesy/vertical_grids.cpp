/*
 * Asks PROJ whether the heights of a system can be carried to its ellipsoid with the grids at
 * hand. The system goes from GDAL to PROJ as WKT, is paired with a three-dimensional geodetic
 * target, and the operations between the two are examined one by one. Failures on the way answer
 * false, while a system without a vertical part answers true at once.
 */
#include "geodesy/vertical_grids.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>
#include <proj.h>
#include <proj_experimental.h>

#include <memory>
#include <vector>

#include "geodesy/gdal_data.h"

namespace KVT {
namespace {

struct ContextDeleter {
  void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjDeleter {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Pj = std::unique_ptr<PJ, PjDeleter>;

// One context per thread, with the same search paths as GDAL's and no network.
PJ_CONTEXT* context() {
  // A PROJ context must not be used by two threads at once. The thread keeps ownership, so callers
  // must not destroy the pointer they get.
  thread_local std::unique_ptr<PJ_CONTEXT, ContextDeleter> ctx;
  if (!ctx) {
    ctx.reset(proj_context_create());
    std::vector<std::string> paths = projSearchPaths();
    std::vector<const char*> raw;
    // The raw pointers lead into the strings of paths, which must therefore live until the search
    // paths are set.
    for (const std::string& p : paths) raw.push_back(p.c_str());
    proj_context_set_search_paths(ctx.get(), static_cast<int>(raw.size()), raw.data());
    proj_context_set_enable_network(ctx.get(), 0);
    // A missing grid is an answer here, not an error to print.
    proj_log_level(ctx.get(), PJ_LOG_NONE);
  }
  return ctx.get();
}

}  // namespace

bool verticalGridsUsable(const OGRSpatialReference& srs) {
  PJ_CONTEXT* ctx = context();
  char* wkt = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  if (srs.exportToWkt(&wkt, options) != OGRERR_NONE) {
    CPLFree(wkt);
    return false;
  }
  Pj crs(proj_create(ctx, wkt));
  CPLFree(wkt);
  if (!crs) return false;

  Pj source, horizontal;
  switch (proj_get_type(crs.get())) {
    case PJ_TYPE_COMPOUND_CRS:
      // Part 0 of a compound system is the horizontal one. It has to be fetched before the move,
      // which leaves crs empty.
      horizontal.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
      source = std::move(crs);
      break;
    case PJ_TYPE_VERTICAL_CRS: {
      // A height alone: pair it with WGS84 to ask about its datum.
      horizontal.reset(proj_create(ctx, "EPSG:4326"));
      if (!horizontal) return false;
      source.reset(proj_create_compound_crs(ctx, "", horizontal.get(), crs.get()));
      break;
    }
    default:
      return true;
  }
  if (!source || !horizontal) return false;
  Pj geodetic(proj_crs_get_geodetic_crs(ctx, horizontal.get()));
  if (!geodetic) return false;
  // A two-dimensional target would have no height; promoting it adds the ellipsoidal height, so
  // the operations must deal with the vertical datum.
  Pj target(proj_crs_promote_to_3D(ctx, nullptr, geodetic.get()));
  if (!target) return false;

  std::unique_ptr<PJ_OPERATION_FACTORY_CONTEXT, void (*)(PJ_OPERATION_FACTORY_CONTEXT*)> factory(
      proj_create_operation_factory_context(ctx, nullptr), proj_operation_factory_context_destroy);
  if (!factory) return false;
  // Operations whose grids are missing stay in the list and are only sorted lower. Were they
  // dropped, anyReal could stay false and a missing grid would be answered with true.
  proj_operation_factory_context_set_grid_availability_use(ctx, factory.get(),
                                                           PROJ_GRID_AVAILABILITY_USED_FOR_SORTING);
  proj_operation_factory_context_set_spatial_criterion(ctx, factory.get(),
                                                       PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  PJ_OBJ_LIST* ops = proj_create_operations(ctx, source.get(), target.get(), factory.get());
  if (!ops) return false;
  bool anyReal = false, usable = false;
  const int count = proj_list_get_count(ops);
  for (int i = 0; i < count && !usable; ++i) {
    Pj op(proj_list_get(ctx, ops, i));
    if (!op || proj_coordoperation_has_ballpark_transformation(ctx, op.get())) continue;
    anyReal = true;
    usable = proj_coordoperation_is_instantiable(ctx, op.get()) != 0;
  }
  proj_list_destroy(ops);
  // Two real operations that both lack their grid give false; a list of ballpark operations only,
  // or an empty one, gives true.
  return usable || !anyReal;
}

}  // namespace KVT
