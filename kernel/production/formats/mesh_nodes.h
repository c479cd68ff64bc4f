#pragma once

// Scene graphs of the suite's textured mesh (KVT::Mesh), as the 3D views show them and as the
// model file plug-in reads "ply" payloads.
//
// Triangles are shaded flat: the normal of a triangle P, Q, R (in its stored order) is
// (Q - P) x (R - P), normalised when its length is not 0. The scene-graph library does not draw a
// normal per triangle on shared vertices (its per-primitive binding is deprecated and skipped), so
// every triangle gets its own three corners, each carrying the triangle's normal. Faces of more
// than three corners are split into a fan from their first corner. A mesh whose faces or indices
// do not fit its lists (KVT::Mesh::checkConsistency) is refused with that check's line.

#include <osg/Geode>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <filesystem>
#include <istream>

#include "data/mesh.h"

namespace KVT {

// Front and back colours of meshes read from model files.
inline const osg::Vec4 kMeshFrontColour(0.8f, 0.8f, 0.8f, 1.0f);
inline const osg::Vec4 kMeshBackColour(0.9f, 0.9f, 0.9f, 1.0f);

// The textured geode when the mesh has texture coordinates and faces, else the two-sided one in
// the model colours. Null when the conversion fails.
osg::ref_ptr<osg::Node> toNode(const Mesh& mesh, const std::filesystem::path& modelPath);

// An untextured two-sided geode: the back geometry (reversed triangles, negated normals, the back
// colour) then the front one, sharing one vertex array, back faces culled on the geode. A mesh
// without faces becomes one point geometry of all its vertices in the front colour. Colours are
// ambient and diffuse of a material on both faces. Null (with the reason on the error stream) for
// a mesh whose indices do not fit its lists.
osg::ref_ptr<osg::Geode> meshToNode(const Mesh& mesh, const osg::Vec4& front,
                                    const osg::Vec4& back);

// A textured geode: one geometry per material that has a texture, textured from the JPEG file
// "<model folder>/<model stem>_<material>.jpg", then one geometry in grey (0.5) for the faces of
// the mesh's last untextured material. Null when the per-face lists do not match the faces ("Error
// in input file : not the same number of vertex, uv and material index"), when a texture file is
// missing ("Error : <file> not found."), or when there is no model path to find them by.
osg::ref_ptr<osg::Geode> toTexturedNode(const Mesh& mesh, const std::filesystem::path& modelPath);

// A plain static geode of the positions and triangles of a PLY body ("vertex" x, y, z; "face"
// "vertex_index" or "vertex_indices"), or points when it has no face. Faces of another size print
// "Cannot handle non triangles" and are skipped in step. ERROR_IN_READING_FILE for an unreadable
// header or body, and for a triangle index beyond the vertices.
osgDB::ReaderWriter::ReadResult readPlyGeode(std::istream& in);

}  // namespace KVT
