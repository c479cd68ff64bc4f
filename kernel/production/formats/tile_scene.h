#pragma once

// The tile scene writer of the OSGB, LVX, LOD-tree export and SpacEyes3D drivers: one node of a
// tile's level-of-detail tree as a scene graph holding the node's own geometry and, per child, a
// paged level-of-detail switch that shows this node's coarse geometry from afar and loads the
// child's file close up; written through writeSceneFile (scene_file.h).
//
// Geometries: positions as 32-bit floats (output coordinates when the frame is active), one
// 32-bit triangle list in corner order, normals per vertex in tile coordinates when the options
// ask for them, data static.

#include <osg/Geode>
#include <osg/StateSet>
#include <osg/ref_ptr>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "kernel/production/formats/tile_model.h"

namespace KVT {

// One state set per texture k: a 2D texture of an image named by the file name of
// textureFileName(basePath, k) and stored by that file, mipmapped when asked, with the shared white
// material, and lighting off when asked.
std::vector<osg::ref_ptr<osg::StateSet>> makeTextureStateSets(const TexturedPolyhedron& polyhedron,
                                                              const std::filesystem::path& basePath,
                                                              bool mipmaps, bool lightingOff);

// The facets with vertices shared per polyhedron vertex, in order of first use. With a frame,
// positions are its map of the tile's coordinates (taken as doubles), else those coordinates.
osg::ref_ptr<osg::Geode> makeUntexturedGeode(const std::vector<TileFacet>& facets,
                                             bool vertexNormals, osg::StateSet* stateSet,
                                             const lvx::kernel::I3SNodeFrame* frame = nullptr);

// One geometry per texture that has selected facets, vertices shared per (texture coordinate,
// polyhedron vertex), then, when an untextured state set is given, one for the selected facets
// without texture. Null when nothing was selected. Facet texture records whose texture or texture
// coordinates do not exist are left out, with one line on the error stream. Positions as in
// makeUntexturedGeode.
osg::ref_ptr<osg::Geode> makeTexturedGeode(const TexturedPolyhedron& polyhedron,
                                           const std::vector<TileFacet>& facets, bool vertexNormals,
                                           const std::vector<osg::ref_ptr<osg::StateSet>>& textures,
                                           osg::StateSet* untextured,
                                           const lvx::kernel::I3SNodeFrame* frame = nullptr);

// Replaces every vertex position of the geode's geometries by frame.map of it (normals stay).
void transformGeode(osg::Geode& geode, const lvx::kernel::I3SNodeFrame& frame);

// Writes the node's file (and, for a textured node, its textures beside it, which files of the
// extensions "osgb", "kvt" and "lvx" take in and which are then removed). Progress goes to the
// standard output, errors to the error stream; false on failure.
bool writeTileScene(const TileModel& model);

// writeTileScene for several nodes, in their order, stopping at the first failure; the number of
// nodes written. The texture maps of as many nodes as there are threads are encoded side by side,
// their scenes built in order, optimized side by side, then written one at a time in order, so
// the files and, without failure, the messages are those of the calls one after the other; their
// folder is synced once, after the last rename. After a failed write the texture files of
// the nodes prepared behind it are removed; their progress lines have been printed.
std::size_t writeTileScenes(const std::vector<const TileModel*>& models);

// writeTileScene with the frame's origin moved to the centre of the 3D box of the tile's root
// region, carried from the node region's system into the frame's target system when the frame is
// active, so that every node of a tile shares one origin. False, after an "Error: " line, when a
// system is refused, no transformation joins them or the root region has no 3D box.
bool writeTileSceneAtTileCentre(const TileModel& model);

}  // namespace KVT
