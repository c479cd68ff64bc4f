#pragma once

// The GPU side of mesh refinement: one region's views, pairs, facets and evolution records, the
// four programs with their textures and buffers, and the pass sequence that turns the current
// mesh into one (corner 0, corner 1, corner 2, weight) sum per facet. Component k over the weight
// is the derivative of the photo-consistency energy with respect to moving corner k along the
// facet's corner-order normal. Every GL call runs on the calling thread, which holds the process's
// GPU context; a GL error found by a check throws KVT::GLError.

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/glsl_program.h"
#include "core/image.h"
#include "data/indexed_vector.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/gpu_view.h"
#include "reconstruction/refine/refine_records.h"

namespace KVT {

// Binds the texture, sets unpack alignment 4 and defines level 0 from floats. A GL error prints
// "Failed to transfer OpenGL texture: error 0x<16 digits>" on the error stream; false then.
bool uploadFloatTexture(GLuint texture, const float* data, int width, int height, GLenum format,
                        GLint internalFormat);

}  // namespace KVT

namespace lvx::reconstruction {

using RefinePolyhedron = RefineMeshAPI::Polyhedron;
using RefineFacet = RefinePolyhedron::Facet_handle;
using RefineVertex = RefinePolyhedron::Vertex_handle;

// Uploads three float corners per facet (halfedge-cycle order from the facet's halfedge's target)
// into the buffer, whose name the caller generated. With no facet only the count is set.
bool fillFacetVertexBuffer(const std::vector<RefineFacet>& facets, KVT::GLBuffer& buffer,
                           GLenum usage);

// When the pass sequence draws each view's depth map and facet image: views in order, view k
// (by position) and its partners drawn before it is taken as reference view, those of view k + 1
// while view k is the reference. `images` facet images are alive at most at once (those drawn and
// not yet taken), and view i's is image i % images.
struct FacetImageOrder {
  std::vector<size_t> drawnBefore;  // views drawn before view k is the reference
  size_t images = 0;
};
FacetImageOrder facetImageOrder(const KVT::IndexedVector<KVT::GPUView>& views,
                                const KVT::Pairs& pairs);

struct GPURefiner {
  KVT::IndexedVector<KVT::GPUView> views;
  KVT::Pairs pairs;  // (smaller id, larger id)
  KVT::Region region;
  RefineMeshAPI::Vector offset{0, 0, 0};
  std::uint64_t limit = 0;     // bytes
  std::uint64_t estimate = 0;  // bytes the current region needs
  std::vector<EvolutionVertex> vertices;
  std::vector<RefineFacet> facets;  // position = facet index
  int workWidth = 0;
  int workHeight = 0;
  int integralSize = 0;
  int maxRenderbufferSize = 0;
  int maxTextureSize = 0;
  int maxTextureBufferSize = 0;  // texels
  GLuint framebuffer = 0;
  GLuint renderTexture = 0;
  GLuint reprojectedTexture = 0;
  GLuint variationTexture = 0;
  GLuint cornersTexture = 0;  // buffer texture over facetBuffer
  std::vector<GLuint> depthTextures;
  // Work-sized images of the visible facet's index bits and barycentric coordinates per pixel,
  // shared by the views as facetImageOrder says.
  std::vector<GLuint> facetTextures;
  KVT::GLBuffer facetBuffer;
  KVT::GLBuffer quadBuffer;
  KVT::GLSLProgram facetProgram;
  KVT::GLSLProgram reprojProgram;
  KVT::GLSLProgram correlationProgram;
  KVT::GLSLProgram facetSimpleProgram;
  KVT::Image<KVT::RGBA<float>> integralImage;  // facet j's sums at (j % integralSize, j / ...)
  std::vector<std::array<double, 4>> facetSums;
  // Read-backs of the current reference view, kept at the work size.
  KVT::Image<KVT::RGBA<float>> renderPixels;
  KVT::Image<KVT::RGBA<float>> facetPixels;
  bool gray = false;

  // Reads the GL limits (printed on the standard output), creates the framebuffer, the programs
  // and the quad buffer. False on the first shader or program that fails.
  bool createRefineShaders(int window, bool gray, std::uint64_t limit);
  // Loads the images of the region's views (their mask file, when named, limits the alpha channel
  // the region computed) and creates the region-sized GL objects. False when an image cannot be
  // read or a GL object cannot be made; what was made is then deleted by releaseViews.
  bool loadViews();
  // The pass sequence, summed per facet into facetSums; the caller binds the framebuffer.
  // False when a read-back fails.
  bool computeFacetGradients();
  // Reads the render target and the visible facets of the reference view just drawn (its position
  // in views) back into renderPixels and facetPixels, rows of the view's width without gaps.
  // False after its line on the error stream when a read-back fails.
  bool readPixelContributions(size_t reference);
  // Adds the read-back pixels of a view of that size to their facets' sums.
  void addPixelContributions(int width, int height);
  // Facet buffer upload, passes and the facets' sums as the integral image. False when the
  // upload or a read-back fails (after its line); a GL error left pending throws KVT::GLError.
  bool computeFacetDerivatives();
  void releaseViews();
  void releaseGPU();
  void clearRegion();
  // "<views> views, <pairs> pairs, <facets> facets, <vertices> vertices, <MB> GPU MB".
  void printSummary(std::ostream& out) const;

  // Surface evolution of the region (all coordinates in the driver's centred frame).
  void initEvolution();
  // One step: data force (with views and a finite smooth), then moveVertices. Throws
  // KVT::GLError, after its line on the error stream, when the data force cannot be computed.
  void evolve(double smooth);
  // Adds the integral image's derivatives to the displacements and areas of the facets' corners.
  void addDataForce();
  // Umbrella, the bounded update of every displacement, and the move.
  void moveVertices(double smooth);
  void computeUmbrella();
  void finishEvolution();

  // Region preparation: fills the region's facets, views, pairs, sizes and evolution records;
  // true when the region fits the GPU (or has no facet), false when it must be split.
  bool prepareRegion(RefinePolyhedron& mesh, double subdivide, const KVT::Views& views,
                     const KVT::Pairs& pairs, const KVT::Tracks& cloud, const KVT::Region& region,
                     const RefineMeshAPI::Vector& offset, int level, int radius);
  bool isInRegion(RefinePolyhedron::Vertex_const_handle vertex) const;
  void collectRegionFacets(RefinePolyhedron& mesh);
  void indexRegionVertices(RefinePolyhedron& mesh);

 private:
  void estimatePixelFactors();
};

}  // namespace lvx::reconstruction
