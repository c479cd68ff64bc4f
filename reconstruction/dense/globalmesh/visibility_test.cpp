/*
 * Checks segment walks, ray lookups and visibility votes in a triangulation of random points
 * against answers got another way. The walks are compared with a brute-force intersection of the
 * finite facets, the cell a ray enters with a point location just off the vertex, and the votes of
 * one hand-made track with sums worked out by hand. Each test seeds its own generator and builds
 * its own cloud, so the tests share no state.
 */
#include "reconstruction/dense/globalmesh/visibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>

#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "reconstruction/dense/globalmesh/mincut_labeler.h"

namespace {

using lvx::reconstruction::GlobalMeshTriangulation;
using Tr = GlobalMeshTriangulation;
using Labeler = lvx::reconstruction::Triangulation_mincut_labeler_3<Tr>;
using Point = Tr::Point;
using Vector = GlobalMeshTriangulation::Geom_traits::Vector_3;
using Triple = std::array<const void*, 3>;

// A facet by its three vertices, whichever cell it is seen from.
Triple facetKey(Tr::Cell_handle c, int i) {
  Triple t{};
  for (int k = 0; k < 3; ++k) t[k] = &*c->vertex(Tr::vertex_triple_index(i, k));
  // Two cells sharing a facet may list its vertices in different orders; sorting makes their keys
  // equal. The keys are vertex addresses, so they compare only within one triangulation while it
  // lives.
  std::sort(t.begin(), t.end());
  return t;
}

// The generator is taken by reference and advances, so successive calls give different clouds,
// with coordinates from 0 to 10.
Tr randomCloud(std::mt19937& random, int count) {
  std::uniform_real_distribution<double> coordinate(0, 10);
  Tr tr;
  for (int i = 0; i < count; ++i)
    tr.insert(Point(coordinate(random), coordinate(random), coordinate(random)));
  return tr;
}

TEST(Visibility, WalksCrossExactlyTheFacetsTheSegmentMeets) {
  std::mt19937 random(3);
  // A cube of side 20 around the cloud's cube of side 10: about 7 in 8 end points fall outside the
  // cloud's.
  std::uniform_real_distribution<double> wide(-5, 15);
  std::mutex mutex;
  int segments = 0, outsideStarts = 0;
  for (int cloud = 0; cloud < 5; ++cloud) {
    const Tr tr = randomCloud(random, 40);
    for (int trial = 0; trial < 200; ++trial, ++segments) {
      const Point s(wide(random), wide(random), wide(random));
      const Point e(wide(random), wide(random), wide(random));
      std::vector<lvx::reconstruction::CrossedFacet<Tr>> crossed;
      lvx::reconstruction::locateSegmentStart(tr, mutex, s, e, crossed, tr.finite_cells_begin());
      std::set<Triple> walked;
      for (const auto& [c, i] : crossed) {
        // The set alone would hide a facet reported twice, so the insertion itself is checked.
        EXPECT_TRUE(walked.insert(facetKey(c, i)).second) << "a facet crossed twice";
        // The start side: the segment leaves c through facet i.
        EXPECT_EQ(CGAL::orientation(lvx::reconstruction::facetPoint<Tr>(c, i, 0),
                                    lvx::reconstruction::facetPoint<Tr>(c, i, 1),
                                    lvx::reconstruction::facetPoint<Tr>(c, i, 2), e),
                  CGAL::NEGATIVE);
      }
      std::set<Triple> expected;
      const lvx::reconstruction::GlobalMeshKernel::Segment_3 segment(s, e);
      // Only finite facets are expected, so a walk that reports a facet with the infinite vertex
      // fails the comparison.
      for (auto f = tr.finite_facets_begin(); f != tr.finite_facets_end(); ++f)
        if (CGAL::do_intersect(segment, tr.triangle(*f)))
          expected.insert(facetKey(f->first, f->second));
      EXPECT_EQ(walked, expected) << "cloud " << cloud << " segment " << trial;
      Tr::Locate_type type;
      int li, lj;
      // Counts segments that start in an infinite cell and still meet a facet.
      outsideStarts += tr.is_infinite(tr.locate(s, type, li, lj)) && !expected.empty();
    }
  }
  EXPECT_GT(outsideStarts, 50) << "starts outside the hull that enter it";
}

TEST(Visibility, IncidentCellInDirectionHoldsTheRay) {
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0, 1);
  std::mutex mutex;
  const Tr tr = randomCloud(random, 40);
  int none = 0;
  for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v) {
    for (int trial = 0; trial < 20; ++trial) {
      const Vector d(normal(random), normal(random), normal(random));
      const auto found = lvx::reconstruction::incidentCellInDirection(tr, mutex, v, d);
      Tr::Locate_type type;
      int li, lj;
      // A tiny step along d lands inside the cell the ray enters, as long as the step is small
      // against that cell.
      const auto expected = tr.locate(v->point() + 1e-7 * d, type, li, lj, v->cell());
      if (tr.is_infinite(expected)) {
        EXPECT_FALSE(found.has_value());
        ++none;
      } else {
        // Stops the test here, since the next line dereferences the result.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, expected);
      }
    }
  }
  // Makes sure the branch expecting no cell has run.
  EXPECT_GT(none, 0) << "hull vertices looking out";
}

TEST(Visibility, TrackVotesInsideBehindAndOutsideAtTheCamera) {
  std::mt19937 random(8);
  const Tr tr = randomCloud(random, 60);
  std::mutex triangulationMutex, weightsMutex;
  Labeler labeler(tr);
  labeler.init();
  const auto vertex = std::next(tr.finite_vertices_begin(), 7);
  KVT::Track track;
  track.position = {vertex->point().x(), vertex->point().y(), vertex->point().z()};
  track.weight = 0.5f;
  track.accuracy = 0.01f;
  KVT::Views views;
  KVT::View outside, inside;
  outside.id = 1;
  outside.camera.center = {30, 40, 50};
  inside.id = 2;
  inside.camera.center = {5.1, 4.9, 5.2};
  views.insert(outside);
  views.insert(inside);
  track.visibility = {1, 2};
  lvx::reconstruction::addTrackVisibility(track, vertex, views, tr, triangulationMutex, labeler,
                                          weightsMutex);
  // Two inside votes of -1, two outside votes of +0.5: one at the infinite cell where the first
  // line leaves the hull, one in the cell holding the second camera.
  float sum = 0, facets = 0;
  // Runs over the infinite cells too, where one of the outside votes falls; finite cells alone
  // would miss it.
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c) {
    sum += labeler.terminal_weight(c);
    for (int i = 0; i < 4; ++i) facets += labeler.facet_weight(c, i);
  }
  // The total is -1: the inside votes count in full, while the outside votes carry the track's
  // weight of 0.5.
  EXPECT_FLOAT_EQ(sum, -2 * 1.0f + 2 * 0.5f);
  EXPECT_GT(facets, 0);
  Tr::Locate_type type;
  int li, lj;
  const auto cameraCell = tr.locate(Point(5.1, 4.9, 5.2), type, li, lj);
  EXPECT_GE(labeler.terminal_weight(cameraCell), 0.5f);

  // A camera on the point itself gives no direction and no vote.
  labeler.init();
  KVT::View onPoint;
  onPoint.id = 3;
  onPoint.camera.center = track.position;
  views.insert(onPoint);
  track.visibility = {3};
  lvx::reconstruction::addTrackVisibility(track, vertex, views, tr, triangulationMutex, labeler,
                                          weightsMutex);
  // Checked cell by cell, so votes of opposite sign cannot cancel out.
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
    EXPECT_EQ(labeler.terminal_weight(c), 0);
}

}  // namespace
