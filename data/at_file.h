#pragma once

// The AT file. Its usual form is a container of file type "txt" with the extension "bin"; the
// plain form is the same content in a ".txt" file, allowed only behind the switches of
// data/plain_forms.h. The content is two header lines ("#Calibration", "#Version <n>") and a
// binary body of version 3 or 4 (data/at_file_binary.h), or the line "# Korvath AT file" and a
// version-2 text body (data/at_file_text.h).
//
// Calib::load, Calib::loadCalibInfos, Calib::save, Calib::writeBinary and
// Calib::readTextHeader (data/calib.h) are defined with readATContent in data/at_file.cpp.

#include <cstdint>
#include <istream>

#include "data/plain_forms.h"

namespace KVT {

class Calib;

// Reads the content of an AT file, header lines included, into the sections of `calib` chosen
// by `mask`, which are cleared first. With `validate`, a data set that is not consistent is
// refused. Prints "Bad header" (then "Bad version") or "Bad version" on the standard output, "Input
// error" or "Invalid AT" on the error stream, and the summary of what was read on the standard
// output. On failure the selected sections are left empty.
bool readATContent(std::istream& in, Calib& calib, uint32_t mask, bool validate);

}  // namespace KVT
