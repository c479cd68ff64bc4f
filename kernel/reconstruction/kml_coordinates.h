#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// Splits the text of a KML "coordinates" element into number texts: every character other than a
// digit, ".", "+", "-", "e" or "E" ends a piece and empty pieces are dropped. The dimension is 2
// when the text holds half as many commas as pieces, else 3; the point count is the number of
// pieces divided by the dimension. True when there are more than 3 points (a closed ring).
bool parseKmlCoordinates(const std::string& text, std::vector<std::string>& numbers, int& dimension,
                         std::size_t& pointCount);

// The longest leading decimal number of a piece, read in the "C" locale; 0 when the piece does not
// begin with one.
double kmlNumber(const std::string& piece);

// The ring of a "coordinates" text: x and y of each tuple (a third number is ignored). A closed
// ring (last tuple equal to the first) loses its first point, so that the ring is open; an open
// one keeps every point. False, ring untouched, when the text has 3 tuples or fewer.
bool readKmlRing(const std::string& text, Ring& ring);

}  // namespace MasterKernel
