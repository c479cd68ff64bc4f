/*
 * Finds out from the header lines which version an AT stream holds and hands the rest to the text
 * or the binary body reader. Loading from a path goes through readATFile, which opens the file,
 * lets DataFileReader choose the content and calls back with the stream placed right after the
 * header; readATContent does the same for a stream that is already open. A load clears the
 * selected sections before reading and again when the body fails. Saving goes the other way, with
 * writeBinary as the callback of the container or plain writer.
 */
#include "data/at_file.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "core/container_file.h"
#include "core/path_utils.h"
#include "data/at_file_binary.h"
#include "data/at_file_text.h"
#include "data/calib.h"

namespace KVT {

std::atomic<bool> plainATReadable{false};
std::atomic<bool> plainATWritable{false};

namespace {

constexpr const char* kVersion2Header = "# Korvath AT file";
// Header lines are short; a longer first line is not an AT header, and reading it whole would
// pull a large binary file into memory.
constexpr size_t kMaxHeaderLine = 256;

// Takes the newline out of the stream without storing it, so the next read starts on the following
// line. A line of 300 characters stops after 257 and leaves the rest unread.
void readHeaderLine(std::istream& in, std::string& line) {
  line.clear();
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof() || c == '\n') return;
    line.push_back(static_cast<char>(c));
    if (line.size() > kMaxHeaderLine) return;
  }
}

// The version of the content from its header lines (2, 3 or 4); -1 after "Bad version".
int readVersion(std::istream& in) {
  const int version = Calib::readTextHeader(in);
  if (version >= 2 && version <= 4) return version;
  std::cout << "Bad version" << std::endl;
  return -1;
}

// Opens an AT file, picks its content (container or plain file) and reads its header, then hands
// the content and its version (2, 3 or 4) to `readBody`. False, with the reason printed, when a
// step before fails.
bool readATFile(const std::filesystem::path& path,
                const std::function<bool(std::istream&, int)>& readBody) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    std::cerr << "Cannot open file \"" << path.string() << "\" for reading" << std::endl;
    return false;
  }
  DataFileReader content(file, path, "bin", "txt", plainATReadable);
  std::istream* in = content.stream();
  if (!in) return false;
  const int version = readVersion(*in);
  return version > 0 && readBody(*in, version);
}

}  // namespace

// Leaves the stream on the first byte of the body. Version 2 has a single header line, so the
// second one must not be read before the first is compared.
int Calib::readTextHeader(std::istream& in) {
  std::string first, second;
  readHeaderLine(in, first);
  if (first == kVersion2Header) return 2;
  readHeaderLine(in, second);
  if (first == "#Calibration" && second.compare(0, 8, "#Version") == 0) {
    int version = -1;
    return std::sscanf(second.c_str(), "#Version %d", &version) == 1 ? version : -1;
  }
  std::cout << "Bad header" << std::endl;
  return -1;
}

namespace {

bool readATBody(std::istream& in, int version, Calib& calib, uint32_t mask, bool validate) {
  if (version == 2)
    readTextBody(in, calib, mask);
  else
    readBinaryBody(in, version, calib, mask);
  // The results of the body readers are not used: the stream's failbit alone tells, so a body
  // reader must set it for every error it finds.
  if (in.fail()) {
    std::cerr << "Input error" << std::endl;
    calib.clear(mask);
    return false;
  }
  if (validate && !calib.isConsistent()) {
    std::cerr << "Invalid AT" << std::endl;
    calib.clear(mask);
    return false;
  }
  calib.printSummary(std::cout, mask);
  return true;
}

}  // namespace

bool readATContent(std::istream& in, Calib& calib, uint32_t mask, bool validate) {
  calib.clear(mask);
  const int version = readVersion(in);
  return version > 0 && readATBody(in, version, calib, mask, validate);
}

bool Calib::load(const std::filesystem::path& path, uint32_t mask, bool validate) {
  // Cleared before the file is opened, so the sections are empty even when opening or the header
  // fails.
  clear(mask);
  baseDirectory = path.parent_path();
  std::cout << "Loading AT from \"" << path.string() << "\": " << std::flush;
  return readATFile(path, [&](std::istream& in, int version) {
    return readATBody(in, version, *this, mask, validate);
  });
}

bool Calib::loadCalibInfos(const std::filesystem::path& path,
                           std::array<uint64_t, 6>& counts) const {
  std::cout << "Loading calib infos from \"" << path.string() << "\": " << std::flush;
  return readATFile(path, [&counts](std::istream& in, int version) {
    const bool read = version == 2 ? readTextCounts(in, counts) : readBinaryCounts(in, counts);
    if (!read) std::cerr << "Input error" << std::endl;
    return read;
  });
}

bool Calib::save(const std::filesystem::path& path, uint32_t mask) const {
  std::cout << "Saving AT to \"" << path.string() << "\": " << std::flush;
  const std::string extension = lowerCaseExtension(path);
  // Checked before a writer is called, so a refused extension leaves an existing file as it is.
  if (!(extension == "bin" || (extension == "txt" && plainATWritable))) {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  const auto writeContent = [&](std::ostream& out) { return writeBinary(out, mask); };
  const FileWrite result = extension == "txt" ? writePlainFile(path, writeContent)
                                              : writeContainerFile(path, "txt", writeContent);
  if (result == FileWrite::CannotOpen)
    std::cerr << "Cannot open file \"" << path.string() << "\" for writing" << std::endl;
  // The other outcomes print nothing here; when the content itself fails, writeBinary has already
  // printed its error.
  if (result == FileWrite::BadHeader) std::cerr << "Output error" << std::endl;
  return result == FileWrite::Done;
}

}  // namespace KVT
