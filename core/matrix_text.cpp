/*
 * Writes and reads matrices and affine maps in the form set by the CGAL mode of the stream. The
 * readers fill a local value and assign it only if the stream has not failed, so short or
 * malformed input leaves the caller's value alone. In binary and pretty modes Affine_3 passes its
 * matrix part to the Matrix_3 operators; its ASCII form mixes the translation into the rows and
 * needs its own loops.
 */
#include "core/matrix_text.h"

#include <CGAL/IO/io.h>
#include <CGAL/Simple_cartesian.h>

#include <iostream>

namespace KVT {

namespace {

using CgalVector = CGAL::Simple_cartesian<double>::Vector_3;

void writeRaw(std::ostream& os, double v) { os.write(reinterpret_cast<const char*>(&v), sizeof v); }

void readRaw(std::istream& is, double& v) { is.read(reinterpret_cast<char*>(&v), sizeof v); }

// Pretty streams are for display; the readers only know the ASCII and binary forms.
bool refusePrettyInput(std::istream& is) {
  // Called before any extraction, so a refusal consumes nothing from the stream.
  if (!CGAL::IO::is_pretty(is)) return false;
  std::cerr << '\n' << "Stream must be in ascii or binary mode" << std::endl;
  return true;
}

void writeRows(std::ostream& os, const Matrix_3& m, const char* separator) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Goes before each element but the first, so nothing trails the last one.
      if (r != 0 || c != 0) os << separator;
      os << m(r, c);
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Matrix_3& m) {
  switch (CGAL::IO::get_mode(os)) {
    case CGAL::IO::BINARY:
      for (double v : m.elements()) writeRaw(os, v);
      break;
    case CGAL::IO::PRETTY:
      os << "Matrix_3(";
      writeRows(os, m, ", ");
      os << ')';
      break;
    default:
      writeRows(os, m, " ");
      break;
  }
  return os;
}

std::istream& operator>>(std::istream& is, Matrix_3& m) {
  if (refusePrettyInput(is)) return is;
  Matrix_3 read;
  if (CGAL::IO::is_binary(is)) {
    for (double& v : read.elements()) readRaw(is, v);
  } else {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) is >> read(r, c);
  }
  // Reaching the end right after the last number is no failure: eofbit alone leaves the stream
  // true.
  if (is) m = read;
  return is;
}

std::ostream& operator<<(std::ostream& os, const Affine_3& p) {
  switch (CGAL::IO::get_mode(os)) {
    case CGAL::IO::BINARY:
      // The nested operator sees the same binary mode and writes nine raw doubles; the translation
      // follows them.
      os << p.matrix;
      for (double v : p.translation) writeRaw(os, v);
      break;
    case CGAL::IO::PRETTY:
      os << "Affine_3( " << p.matrix << ", "
         << CgalVector(p.translation[0], p.translation[1], p.translation[2]) << " )";
      break;
    default:
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
          if (r != 0 || c != 0) os << ' ';
          // Column 3 is the translation, so each row ends with its t.
          os << p(r, c);
        }
      break;
  }
  return os;
}

std::istream& operator>>(std::istream& is, Affine_3& p) {
  if (refusePrettyInput(is)) return is;
  Affine_3 read;
  if (CGAL::IO::is_binary(is)) {
    is >> read.matrix;
    for (double& v : read.translation) readRaw(is, v);
  } else {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) is >> read(r, c);
  }
  if (is) p = read;
  return is;
}

}  // namespace KVT
