/*
 * Pins down the exact text and bytes of each stream mode, and what the readers do with good, short
 * and refused input. The two constants have distinct elements, so a swapped row, column or
 * translation shows up in the comparisons.
 */
#include "core/matrix_text.h"
#include "testing/capture.h"

#include <gtest/gtest.h>

#include <CGAL/IO/io.h>

#include <cstring>
#include <sstream>

namespace {

const KVT::Matrix_3 kM = KVT::Matrix_3::fromRows(1, 2, 3, 4, 5, 6, 7, 8, 9.5);
const KVT::Affine_3 kP(kM, {10, -11, 12});

TEST(MatrixText, AsciiFormsAreRowByRow) {
  std::ostringstream os;
  os << kM << '|' << kP;
  EXPECT_EQ(os.str(), "1 2 3 4 5 6 7 8 9.5|1 2 3 10 4 5 6 -11 7 8 9.5 12");
}

TEST(MatrixText, AsciiReadTakesRowsAndAnyWhiteSpace) {
  // Nothing marks where the matrix ends: its reader stops after nine numbers and the next one goes
  // on from there.
  std::istringstream is("1 2 3\n4 5 6 7\t8 9.5   1 2 3 10 4 5 6 -11 7 8 9.5 12");
  KVT::Matrix_3 m;
  KVT::Affine_3 p;
  is >> m >> p;
  ASSERT_TRUE(is);
  EXPECT_EQ(m, kM);
  EXPECT_EQ(p, kP);
}

TEST(MatrixText, ShortInputFailsAndLeavesTheValue) {
  // Eleven numbers, one short of the twelve needed, so only the last extraction fails.
  std::istringstream is("1 2 3 4 5 6 7 8 9 10 11");
  KVT::Affine_3 p = kP;
  is >> p;
  EXPECT_TRUE(is.fail());
  EXPECT_EQ(p, kP);
}

TEST(MatrixText, TextKeepsTheStreamPrecision) {
  const KVT::Affine_3 q(KVT::Matrix_3::fromRows(1.0 / 3, 0, 0, 0, 2.0 / 3, 0, 0, 0, 1),
                        {0.1, 0.2, 0.3});
  std::ostringstream os;
  // 17 significant digits bring back each double exactly; the default 6 would turn 1/3 into
  // 0.333333.
  os.precision(17);
  os << q;
  std::istringstream is(os.str());
  KVT::Affine_3 back;
  is >> back;
  EXPECT_EQ(back, q);
}

TEST(MatrixText, BinaryModeWritesRawDoublesInStorageOrder) {
  std::stringstream s;
  CGAL::IO::set_binary_mode(s);
  s << kM << kP;
  const std::string bytes = s.str();
  ASSERT_EQ(bytes.size(), (9 + 12) * sizeof(double));
  double first[9];
  std::memcpy(first, bytes.data(), sizeof first);
  // Storage order, so first[1] is 4, the element below the 1.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(first[i], kM.elements()[i]);
  double t[3];
  // Nine doubles of kM and nine of the matrix in kP come before the translation.
  std::memcpy(t, bytes.data() + 18 * sizeof(double), sizeof t);
  EXPECT_EQ(t[0], 10);
  EXPECT_EQ(t[2], 12);
  KVT::Matrix_3 m;
  KVT::Affine_3 p;
  s >> m >> p;
  ASSERT_TRUE(s);
  EXPECT_EQ(m, kM);
  EXPECT_EQ(p, kP);
}

TEST(MatrixText, PrettyModeWritesALabelAndRefusesToRead) {
  std::ostringstream os;
  CGAL::IO::set_pretty_mode(os);
  os << kP;
  EXPECT_EQ(os.str(),
            "Affine_3( Matrix_3(1, 2, 3, 4, 5, 6, 7, 8, 9.5), VectorC3(10, -11, 12) )");

  std::istringstream is("1 2 3 4 5 6 7 8 9");
  CGAL::IO::set_pretty_mode(is);
  KVT::Matrix_3 m = kM;
  EXPECT_EQ(lvx::testing::capture([&] { is >> m; }).err,
            "\nStream must be in ascii or binary mode\n");
  EXPECT_EQ(m, kM);
  // The whole line is still there, so the refused read took no characters.
  std::string rest;
  std::getline(is, rest);
  EXPECT_EQ(rest, "1 2 3 4 5 6 7 8 9");
}

}  // namespace
