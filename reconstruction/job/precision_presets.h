#pragma once

// The tool values of a reconstruction's geometry precision: each has a preset per precision, and
// the job's parameters override it when the user set the option in its group (taken as it is,
// without range check; an option stored with another kind gives the preset).

#include <string>

#include "jobs/reconstruction_settings.h"

namespace lvx::reconstruction {

using Precision = MasterKernel::ReconstructionSettings::GeometryPrecisionMode;

// "sampling" of SharedReconsParams: 2, 1, 1, 0.5 for Medium, High, Highest, Ultra.
double precisionSampling(Precision precision, const lvx::jobs::ReconsParams& params);
// "mipmap" of ExtractCloudParams: 1, 0, 0, 0.
int precisionMipmap(Precision precision, const lvx::jobs::ReconsParams& params);
// "level" of ExtractCloudParams: 4, 5, 5, 5.
int precisionLevel(Precision precision, const lvx::jobs::ReconsParams& params);
// "sub_sampling" of ExtractCloudParams: 2, 1, 1, 1.
double precisionSubSampling(Precision precision, const lvx::jobs::ReconsParams& params);
// "min_mipmap" of RefineMeshParams: 1, 0, 0, 0.
int precisionMinMipmap(Precision precision, const lvx::jobs::ReconsParams& params);
// "max_mipmap" of RefineMeshParams: 3 for all.
int precisionMaxMipmap(Precision precision, const lvx::jobs::ReconsParams& params);
// "subdivide" of RefineMeshParams (a real option there): 10, 10, 10, 5.
double precisionSubdivide(Precision precision, const lvx::jobs::ReconsParams& params);
// "tolerance" of SharedReconsParams: 1, 1, 0.5, 0.25.
double precisionTolerance(Precision precision, const lvx::jobs::ReconsParams& params);

// The final export's tolerance: precisionTolerance times 2 to the power precisionMinMipmap (a
// negative power divides).
double exportTolerance(Precision precision, const lvx::jobs::ReconsParams& params);

// "refined_<level>.kvt".
std::string refinedMeshFileName(int level);
// The finest refined mesh, the one a tile keeps: refinedMeshFileName(precisionMinMipmap).
std::string finalRefinedMeshFileName(Precision precision, const lvx::jobs::ReconsParams& params);
// The simplified mesh and the textured mesh of a tile.
std::string geometryFileName();
std::string texturedGeometryFileName();

}  // namespace lvx::reconstruction
