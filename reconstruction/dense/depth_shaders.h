#pragma once

// The GLSL programs of pair matching. depthProgram renders, for each depth-map pixel of the
// reference view a quad covers, the candidate depth (red) and its matching cost in [0, 1] (as
// fragment depth, so that the depth test keeps the best); refineProgram renders the costs of four
// consecutive samples of one point, whose planes share a normal and step in offset (RGBA, 1 for
// no match). The cost is a zero-mean normalised cross-correlation over a (2 matching_size + 1)^2
// window at each of NLEVELS mipmap levels, mapped to (1 - ncc) / 2 and averaged over the levels
// where both windows lie inside their images, level l with weight 4^-l; the sweeps cost the
// levels above 2 at the first depth of their period (levelPeriod).

#include <cstdint>
#include <string>
#include <vector>

#include "core/glsl_program.h"

namespace lvx::reconstruction {

// The source of a shader by name ("depth_vertex", "depth_fragment", "depth_gray_fragment",
// "depth_v1_vertex", "depth_v1_fragment", "depth_v1_gray_fragment", "refine_vertex",
// "refine_fragment", "refine_gray_fragment"), fragment sources with "#define NLEVELS <levels>"
// after their version line. Throws std::invalid_argument for another name.
std::string matchingShaderSource(const std::string& name, int levels);

// The noise floor of the matching cost: a window whose variance per sample (values in [0, 1],
// summed over the channels) stays at or below it holds no texture to correlate. The programs take
// it from here, and so does every test of texture on the processor.
constexpr double kMinWindowVariance = 1.0e-5;

// The sweeps cost level `level` once for every levelPeriod consecutive depths of a quad, at the
// first of them, and the others take that cost. From one depth to the next a window moves by
// about 4 baseline / depth pixels of the full image, 2^-level of that in its level's texels, so
// over a period a level above 2 moves by less than a quarter of the full image's step. The
// coarse levels read most of the samples and change the least with depth. A power of two that
// divides the 16 depths of a quad.
constexpr int levelPeriod(int level) { return level <= 2 ? 1 : 1 << (level < 6 ? level - 2 : 4); }

// Build the programs ("depthProgram", "refineProgram"): false, after the compiler's or linker's
// message on the error stream, when one does not build.
bool buildDepthProgram(KVT::GLSLProgram& program, int levels, bool gray, bool useAlgo1);
bool buildRefineProgram(KVT::GLSLProgram& program, int levels, bool gray);

// The row sweep computes the default sweep's costs from row sums (see the sources). Levels
// first .. first + count - 1 (at most 4) share one layout of row sums: one every rowSpacing image
// rows, gcd(2^l, step) for a map of one pixel per `step` image pixels, with `margin` rows of sums
// beyond the first and last map rows for the largest window.
struct RowSumLevels {
  int first;
  int count;
  int rowSpacing;
  int margin;
};
std::vector<RowSumLevels> rowSumLevels(int levels, int window, int step);
// Row sums (or image1's row samples) a group has along a side of `mapSide` map pixels: one every
// rowSpacing image pixels from the first map pixel's centre to the last one's, and the margins.
int64_t rowGridSide(const RowSumLevels& group, int64_t mapSide, int step);
// A level's row sums are drawn in strips: one fragment sums kRowStripColumns map columns `gap`
// columns apart, whose windows share all but `shift` samples per column; its costs likewise, from
// the row sums of kRowStripColumns map rows `gap` rows apart.
constexpr int kRowStripColumns = 4;
// Layers of a level's row sums: one per column of a strip, and their products four to a layer.
constexpr int kRowStripLayers = kRowStripColumns + (kRowStripColumns + 3) / 4;
struct RowStrip {
  int gap;
  int shift;
};
RowStrip rowStrip(const RowSumLevels& group, int level, int step);
// Strips along a copy's `mapSide` columns (or rows): the width of the level's row sums per copy
// (the height of its costs). They reach rowStripCount * kRowStripColumns map columns (rows), the
// last strips past the map's edge.
int64_t rowStripCount(const RowStrip& strip, int64_t mapSide);
// "window_sums_fragment" (image1's window sums, one level per draw) comes from
// matchingShaderSource; the row sums and the row sweep are made for their levels' layout.
std::string rowSamplesShaderSource(const RowSumLevels& group, int levels, int step, bool gray);
std::string rowSumsShaderSource(const RowSumLevels& group, int level, int levels, int window,
                                int step, bool gray);
std::string levelCostsShaderSource(const RowSumLevels& group, int level, int levels, int window,
                                   int step, bool gray);
std::string rowSweepShaderSource(const std::vector<RowSumLevels>& groups, int levels, int step,
                                 bool gray);
bool buildWindowSumsProgram(KVT::GLSLProgram& program, int levels, bool gray);
bool buildRowSamplesProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int levels,
                            int step, bool gray);
bool buildRowSumsProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int level,
                         int levels, int window, int step, bool gray);
bool buildLevelCostsProgram(KVT::GLSLProgram& program, const RowSumLevels& group, int level,
                            int levels, int window, int step, bool gray);
bool buildRowSweepProgram(KVT::GLSLProgram& program, const std::vector<RowSumLevels>& groups,
                          int levels, int step, bool gray);

}  // namespace lvx::reconstruction
