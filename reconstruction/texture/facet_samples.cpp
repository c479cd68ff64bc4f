/*
 * Rates how well a view shows a facet and reduces the ratings to a usable set of weighted samples
 * per facet. Sampling combines rendered facet indices and pixel counts with distance, viewing
 * angle and sharpness, and stores a weight and colours under the view's id. The footprint colours
 * then serve to estimate a gain per view and channel, and with those gains to drop views that
 * disagree with the majority. Normalization scales a facet's weights to its strongest sample.
 * Apart from the gain estimate, which covers all facets, the steps work on one facet per call and
 * change only that facet's samples.
 */
#include "reconstruction/texture/facet_samples.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "reconstruction/core/gpu_view.h"

namespace KVT {
namespace {

// Pixel centres lie at whole coordinates, so 2.5 goes to pixel 3 and -0.5 to pixel 0. Flooring
// instead of a plain cast keeps -0.8 at -1, outside the image, where a cast would give 0.
std::array<int, 2> pixelOf(const std::array<double, 2>& p) {
  return {static_cast<int>(std::floor(p[0] + 0.5)), static_cast<int>(std::floor(p[1] + 0.5))};
}

bool withinDepths(const View& view, double d) { return d >= view.nearDepth && d <= view.farDepth; }

// Whether c lies closer to the plane of the triangle than `limit`.
bool nearPlane(const std::array<Vec3, 3>& t, const Vec3& c, double limit) {
  // The distance from c to the plane is |s| / |n|; comparing squares avoids the root. A triangle
  // without area has no plane and is never near.
  const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
  const double nn = dot(n, n);
  if (!(nn > 0)) return false;
  const double s = dot(n, c - t[0]);
  return s * s / nn < limit * limit;
}

// The pixels the triangle should cover in the view's window, -1 when a corner falls outside the
// window or the depth range.
int expectedPixels(const std::array<Vec3, 3>& t, const View& view, int w, int h) {
  std::array<std::array<double, 2>, 3> p;
  for (int k = 0; k < 3; ++k) {
    double d = 0;
    p[k] = projectPoint(view.camera.projection, t[k], &d);
    // Written as negated ranges so that a NaN coordinate is rejected as well.
    if (!withinDepths(view, d) || !(p[k][0] >= 0 && p[k][0] <= w - 1) ||
        !(p[k][1] >= 0 && p[k][1] <= h - 1))
      return -1;
  }
  return countTrianglePixels(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1]);
}

// The mean colour of the facet over its counted pixels or, for a facet that owns no pixel, the
// colour at its centroid; (0, 0, 0) when the view has none.
RGB<unsigned char> footprintColour(int facet, int seen, const Vec3& c, const ViewSampling& in) {
  // A footprint needs both the image and the per-facet colour sums; otherwise the colour stays at
  // zero, which hasColour reads as none.
  if (in.footprintView == nullptr || in.footprintSums == nullptr) return {};
  const auto& image = in.footprintView->colorImage;
  if (seen > 0) {
    const auto& sum = (*in.footprintSums)[static_cast<std::size_t>(facet)];
    auto mean = [&](int k) {
      // Limited to 255 before the cast, which would otherwise wrap a larger value to a dark one.
      return static_cast<unsigned char>(std::min(255L, std::lround(sum[k] / seen)));
    };
    return {mean(0), mean(1), mean(2)};
  }
  const auto [x, y] = pixelOf(projectPoint(in.footprintView->camera.projection, c));
  if (x < 0 || x >= image.width() || y < 0 || y >= image.height()) return {};
  return image(x, y);
}

// Black stands for a missing colour, so a footprint that is black in all channels takes no part in
// comparisons.
bool hasColour(const RGB<unsigned char>& c) { return c.r != 0 || c.g != 0 || c.b != 0; }

// Whether the sample's view takes part in the comparison of the facet's views.
bool compared(const FacetViewSample& s) { return s.weight > 0 && hasColour(s.footprint); }

// Reorders `values`, which must not be empty. For an even count the lower middle value is the
// largest of the front part: {1, 9, 3, 5} gives 5 as the upper, 3 as the lower and 4 as the
// median.
double medianOf(std::vector<double>& values) {
  const std::size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(half), values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(half)));
}

// The log ratios of the gains, binned over [-kGainRange, kGainRange]; an odd count centres a bin
// on the ratio 1.
constexpr int kGainBins = 513;
// In natural logarithms, so gains from about 0.135 to 7.39 are told apart; ratios beyond fall into
// the end bins.
constexpr double kGainRange = 2.0;

// Footprint colours below this level are mostly sensor and compression noise: it is added to
// both sides of a ratio so that dark facets do not disagree on noise.
constexpr double kDarkLevel = 16.0;
// The largest ratio between a view's footprint colour and the consensus, in any channel, that
// still counts as the same surface.
const double kAgreement = std::log(1.5);

}  // namespace

// Counts the whole-number points inside the triangle or on its edges, row by row. For (0, 0), (2,
// 0), (0, 2) the rows hold 3, 2 and 1 points, 6 in all. A triangle without area counts 0, whatever
// points it passes through.
int countTrianglePixels(double x0, double y0, double x1, double y1, double x2, double y2) {
  const double area = (y1 - y0) * (x2 - x0) - (y2 - y0) * (x1 - x0);
  if (area == 0) return 0;
  // Edge functions a x + b y + c, non-negative inside whatever the orientation.
  const double sign = area > 0 ? 1.0 : -1.0;
  const double xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  double a[3], b[3], c[3];
  // Edge i joins the two corners other than corner i.
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    a[i] = sign * (ys[k] - ys[j]);
    b[i] = sign * (xs[j] - xs[k]);
    c[i] = sign * (xs[k] * ys[j] - xs[j] * ys[k]);
  }
  const double xmin = std::min({x0, x1, x2}), xmax = std::max({x0, x1, x2});
  const double ymin = std::min({y0, y1, y2}), ymax = std::max({y0, y1, y2});
  long long count = 0;
  for (long long y = static_cast<long long>(std::floor(ymin));
       y <= static_cast<long long>(std::ceil(ymax)); ++y) {
    double lo = std::floor(xmin), hi = std::ceil(xmax);
    for (int i = 0; i < 3 && lo <= hi; ++i) {
      // On a fixed row each edge becomes a bound on x: a positive a[i] limits the left end, a
      // negative one the right end. A horizontal edge has no bound to give and either admits the
      // whole row or empties it.
      const double k = b[i] * static_cast<double>(y) + c[i];
      if (a[i] > 0)
        lo = std::max(lo, std::ceil(-k / a[i]));
      else if (a[i] < 0)
        hi = std::min(hi, std::floor(-k / a[i]));
      else if (k < 0)
        hi = lo - 1;
    }
    if (hi >= lo) count += static_cast<long long>(hi - lo) + 1;
  }
  // Capped before narrowing, since a huge triangle can exceed the range of int.
  return static_cast<int>(std::min<long long>(count, INT32_MAX));
}

// Accepts the pixel only if its 3 by 3 neighbourhood is nearly uniform in every channel. The
// caller must keep x and y at least one pixel from the border. On failure `colour` is left
// untouched.
bool sampleHomogeneousColor(const Image<RGB<unsigned char>>& image, int x, int y,
                            RGB<unsigned char>& colour, double maxRatio) {
  const RGB<unsigned char> centre = image(x, y);
  int lo[3] = {centre.r, centre.g, centre.b}, hi[3] = {centre.r, centre.g, centre.b};
  for (int j = y - 1; j <= y + 1; ++j)
    for (int i = x - 1; i <= x + 1; ++i) {
      const RGB<unsigned char> p = image(i, j);
      const int v[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], v[c]), hi[c] = std::max(hi[c], v[c]);
    }
  // A zero minimum fails before it could be divided by. With a ratio of 1.5, a channel spanning
  // 100 to 150 passes and 100 to 151 does not.
  for (int c = 0; c < 3; ++c)
    if (lo[c] == 0 || static_cast<double>(hi[c]) / lo[c] > maxRatio) return false;
  colour = centre;
  return true;
}

// Adds or replaces the facet's sample for one view; every early return leaves the map as it was.
// The weight is a visibility factor times the squared image scale and the viewing angle. `samples`
// must already have an entry for the facet.
void sampleFacetsInView(int facet, const ViewSampling& in, int32_t viewId,
                        FacetViewSamples& samples) {
  if (in.excluded->count(facet)) return;
  const View& view = *in.view;
  const auto& triangles = *in.triangles;
  const int n = static_cast<int>(triangles.size());
  const auto& t = triangles[static_cast<std::size_t>(facet)];
  const Vec3 c = (1.0 / 3.0) * (t[0] + t[1] + t[2]);
  double d = 0;
  const auto [u, v] = pixelOf(projectPoint(view.camera.projection, c, &d));
  if (u < 0 || u >= in.width || v < 0 || v >= in.height || !(d > 0)) return;

  const bool cloud = in.supportMask != nullptr;
  const bool masked = !view.maskImage.empty();
  // The size of four pixels at the centroid's depth: 0.04 for a focal length of 1000 and a depth
  // of 10.
  const double footprint = 4 * d / in.focal;
  // A facet whose plane passes this close to the centroid counts as the same surface, so being
  // covered by it is no real occlusion.
  auto hiddenBy = [&](int k) {
    return k >= 0 && k < n && nearPlane(triangles[static_cast<std::size_t>(k)], c, footprint);
  };
  float weight = 0;
  bool sharpnessCounts = false;
  const int seen = (*in.seenPixels)[static_cast<std::size_t>(facet)];
  if (seen > 0) {
    const int expected = expectedPixels(t, view, in.width, in.height);
    // Covers both -1, for a corner outside the window or depth range, and a triangle too small to
    // reach a pixel centre.
    if (expected < 1) return;
    const float ratio = static_cast<float>(seen) / static_cast<float>(expected);
    // Too few pixels means below 90 percent and more than two missing. Of 100 expected, 89 is
    // partial and 90 is not; of 10 expected, 8 still passes, so small facets are not punished for
    // rounding at the edges.
    auto partial = [expected](int p) { return 10LL * p < 9LL * expected && p + 2 < expected; };
    if (partial(seen)) {
      weight = 0.01f * ratio;
    } else {
      weight = ratio;
      sharpnessCounts = true;
      // Fully visible but poorly backed by the support mask: the view stays usable at a tenth of
      // the weight, and its sharpness is ignored.
      if (cloud && partial((*in.supportedPixels)[static_cast<std::size_t>(facet)])) {
        weight = 0.1f * ratio;
        sharpnessCounts = false;
      }
    }
  } else {
    // The facet owns no pixel, so the pixel under its centroid decides. It gets a small weight if
    // the facet drawn there lies on nearly the same surface, and no sample otherwise.
    if ((masked && view.maskImage(u, v) == 0) || !withinDepths(view, d)) return;
    const int k = (*in.facetIndices)(u, v);
    if (k < 0 || k >= n || k == facet || in.excluded->count(k)) return;
    weight = hiddenBy(k) ? 0.1f : 0.0f;
    sharpnessCounts = !cloud || (*in.supportMask)(u, v) != 0;
  }
  if (weight == 0) return;

  const Vec3 normal = in.fixedDirection ? *in.fixedDirection : cross(t[0] - t[2], t[1] - t[2]);
  const Vec3 toCamera = in.centre - c;
  const double lengths = norm(normal) * norm(toCamera);
  double cosine = lengths > 0 ? dot(normal, toCamera) / lengths : 0.0;
  const bool ignoreSharpness = in.sharpness == nullptr;
  // Cubing favours frontal views, and the floor keeps the factor positive: 0.5 becomes 0.125,
  // while 0.2 and negative cosines become 0.01. Without this step a facet turned away gets a
  // negative weight, which comparisons skip and normalization treats as weak.
  if (in.fixedDirection || (ignoreSharpness && !cloud)) {
    const double cubed = cosine * cosine * cosine;
    cosine = cubed > 0.01 ? cubed : 0.01;
  }
  FacetViewSample sample;
  // Pixels per unit of length at this depth. Its square follows the facet's area in the image, so
  // half the distance gives four times the weight.
  const double scale = in.focal / d;
  sample.weight = static_cast<float>(weight * scale * scale * cosine);
  if (!ignoreSharpness && sharpnessCounts) {
    // The mean over the supported pixels or, when there are none, the value at the centroid's
    // pixel.
    const int supported = (*in.supportedPixels)[static_cast<std::size_t>(facet)];
    sample.sharpness = supported > 0 ? (*in.sharpnessSums)[static_cast<std::size_t>(facet)] /
                                           static_cast<float>(supported)
                                     : (*in.sharpness)(u, v);
  }
  if (in.colourView && withinDepths(view, d)) {
    const int k = (*in.facetIndices)(u, v);
    const bool onFacet = k == facet || hiddenBy(k);
    if (onFacet && (!cloud || (*in.supportMask)(u, v) != 0)) {
      const auto& image = in.colourView->colorImage;
      // The colour view has its own camera and image size, so the centroid is projected again
      // instead of reusing u and v.
      const auto [x, y] = pixelOf(projectPoint(in.colourView->camera.projection, c));
      // The strict bounds keep the 3 by 3 neighbourhood read by the colour test inside the image.
      if (x > 0 && x < image.width() - 1 && y > 0 && y < image.height() - 1)
        sampleHomogeneousColor(image, x, y, sample.color, 1.5);
    }
  }
  sample.footprint = footprintColour(facet, seen, c, in);
  samples.samples[static_cast<std::size_t>(facet)][viewId] = sample;
}

// The gain of a view is the median ratio between the facets' median colour and the view's own, so
// a minority of occluded facets hardly moves it.
std::map<int32_t, ColorLaw> estimateFootprintGains(const Views& views,
                                                   const FacetViewSamples& samples) {
  // Per view and channel, a histogram of log(facet median / view's colour) over its facets.
  std::vector<unsigned> histogram(views.size() * 3 * kGainBins, 0);
  const int n = static_cast<int>(samples.samples.size());
#pragma omp parallel
  {
    std::vector<std::size_t> positions;
    std::vector<double> values[3], sorted;
#pragma omp for schedule(static)
    for (int f = 0; f < n; ++f) {
      positions.clear();
      for (auto& v : values) v.clear();
      for (const auto& [id, s] : samples.samples[static_cast<std::size_t>(f)]) {
        const int64_t position = views.positionOf(id);
        if (!compared(s) || position < 0) continue;
        positions.push_back(static_cast<std::size_t>(position));
        values[0].push_back(s.footprint.r);
        values[1].push_back(s.footprint.g);
        values[2].push_back(s.footprint.b);
      }
      if (positions.size() < 2) continue;
      for (int c = 0; c < 3; ++c) {
        // A copy, because medianOf reorders its input while values[c] must stay aligned with
        // positions.
        sorted = values[c];
        const double reference = medianOf(sorted);
        if (reference <= 2) continue;
        for (std::size_t i = 0; i < positions.size(); ++i) {
          const double value = values[c][i];
          if (value <= 2) continue;
          // Maps the log ratio to 0..1 over the range. A ratio of 1 gives 0.5, hence bin 256 of
          // 513, whose centre converts back to a gain of 1.
          const double t = (std::log(reference / value) + kGainRange) / (2 * kGainRange);
          const int bin = std::clamp(static_cast<int>(t * kGainBins), 0, kGainBins - 1);
#pragma omp atomic
          // The histogram is shared by all threads, and different facets can hit the same bin.
          ++histogram[(positions[i] * 3 + static_cast<std::size_t>(c)) * kGainBins +
                      static_cast<std::size_t>(bin)];
        }
      }
    }
  }
  std::map<int32_t, ColorLaw> gains;
  for (std::size_t v = 0; v < views.size(); ++v) {
    ColorLaw law;
    for (int c = 0; c < 3; ++c) {
      const unsigned* bins = &histogram[(v * 3 + static_cast<std::size_t>(c)) * kGainBins];
      unsigned long long total = 0;
      for (int b = 0; b < kGainBins; ++b) total += bins[b];
      // A channel without votes keeps the default of ColorLaw; the view still gets its entry.
      if (total == 0) continue;
      unsigned long long below = 0;
      // Walks to the first bin at which the running count reaches half the total. With counts 1
      // and 3 it stops at the second bin. A positive total ensures that it stops before the end.
      int b = 0;
      while (2 * (below + bins[b]) < total) below += bins[b++];
      law[c] = std::exp((b + 0.5) * (2 * kGainRange) / kGainBins - kGainRange);
    }
    gains[views[v].id] = law;
  }
  return gains;
}

// Removes the samples whose gain-corrected footprint departs from the median colour of the facet's
// views. Samples without weight or colour are neither compared nor removed.
void dropOccludedSamples(int facet, const std::map<int32_t, ColorLaw>& gains,
                         FacetViewSamples& samples) {
  auto& map = samples.samples[static_cast<std::size_t>(facet)];
  std::vector<int32_t> ids;
  std::vector<std::array<double, 3>> colours;
  for (const auto& [id, s] : map) {
    if (!compared(s)) continue;
    const auto found = gains.find(id);
    const ColorLaw law = found == gains.end() ? ColorLaw{} : found->second;
    ids.push_back(id);
    colours.push_back({law[0] * s.footprint.r, law[1] * s.footprint.g, law[2] * s.footprint.b});
  }
  const std::size_t count = ids.size();
  // Two views that differ cannot show which of them is wrong.
  if (count < 3) return;
  std::array<double, 3> consensus;
  std::vector<double> channel(count);
  for (int c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < count; ++i) channel[i] = colours[i][static_cast<std::size_t>(c)];
    consensus[static_cast<std::size_t>(c)] = medianOf(channel);
  }
  std::vector<bool> agrees(count);
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The worst channel decides. Against a consensus of 50, a value of 100 gives 116 / 66, about
    // 1.76, and disagrees; 10 against 4 gives 26 / 20 = 1.3 and agrees despite the plain ratio of
    // 2.5.
    double distance = 0;
    for (std::size_t c = 0; c < 3; ++c)
      distance = std::max(
          distance, std::abs(std::log((colours[i][c] + kDarkLevel) / (consensus[c] + kDarkLevel))));
    agrees[i] = distance <= kAgreement;
    agreeing += agrees[i];
  }
  // Without a strict majority the consensus means little and all samples stay: two of four
  // agreeing removes nothing, three of four removes one.
  if (2 * agreeing <= count) return;
  for (std::size_t i = 0; i < count; ++i)
    if (!agrees[i]) map.erase(ids[i]);
}

// Afterwards the strongest sample weighs 1, provided some weight was positive. Weak samples are
// erased or, with colour correction, kept at weight 0 so that their colours remain available.
void normalizeFacetSamples(int facet, bool colorCorrection, bool ignoreSharpness,
                           FacetViewSamples& samples) {
  auto& map = samples.samples[static_cast<std::size_t>(facet)];
  if (map.empty()) return;
  if (!ignoreSharpness) {
    // A sharpness of 0 means not measured: such samples neither enter the mean nor change weight.
    // For 1 and 5 the mean is 3, and the factors are 0.5, raised from 0.33, and 1.67.
    double sum = 0;
    int count = 0;
    for (const auto& [id, s] : map)
      if (s.sharpness != 0) sum += s.sharpness, ++count;
    if (count > 0) {
      const double mean = sum / count;
      for (auto& [id, s] : map)
        if (s.sharpness != 0)
          s.weight = static_cast<float>(s.weight * std::clamp(s.sharpness / mean, 0.5, 2.0));
    }
  }
  // Found after the sharpness factors, which can change which sample leads.
  float strongest = 0;
  for (const auto& [id, s] : map) strongest = std::max(strongest, s.weight);
  for (auto it = map.begin(); it != map.end();) {
    // With no positive weight there is nothing to scale by: every sample is weak.
    const bool strong = strongest > 0 && (it->second.weight /= strongest) >= 0.2f;
    if (strong) {
      ++it;
    } else if (colorCorrection) {
      it->second.weight = 0;
      ++it;
    } else {
      it = map.erase(it);
    }
  }
}

}  // namespace KVT
