#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "data/calib.h"

namespace KVT {

// Readers of the version-2 text body of an AT file. A record line that does not parse is ignored
// without a message; an optional tail that breaks the grammar keeps what was read before the
// fault.

// One (count, word) pair of the section-count line.
using SectionCount = std::pair<uint64_t, std::string>;

// The first line that does not begin with "#", as (count, word) pairs read until one fails.
// False when the stream ends first.
bool readSectionCountLine(std::istream& in, std::vector<SectionCount>& counts);

// The section bit of a section word ("cameras", "intrinsics", "poses", "photos", "shots",
// "pairs", "couples", "controlpoints", "tiepoints"); 0 for other words.
uint32_t sectionOfWord(const std::string& word);

// Each parses one record line into an element that starts with its defaults; false when the
// record is to be ignored.
bool parseCameraLine(const std::string& line, Camera& camera);
bool parsePoseLine(const std::string& line, Pose& pose);
bool parsePhotoLine(const std::string& line, Photo& photo);
bool parsePairLine(const std::string& line, std::pair<int32_t, int32_t>& pair);
bool parsePointLine(const std::string& line, CalibPoint& point);

// The text body after the header: the count line, then each listed section, loaded when its bit
// is in `mask`, else skipped line by line. Reading stops at the first failure of the stream,
// which the caller reports.
void readTextBody(std::istream& in, Calib& calib, uint32_t mask);

// The six counts of the count line, in the order of the section bits (a later word of the same
// section replaces an earlier one). False when the stream ends before the count line.
bool readTextCounts(std::istream& in, std::array<uint64_t, 6>& counts);

}  // namespace KVT
