#include "data/at_file_text.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace KVT {

namespace {

// Reads the values of one record line. The optional parts of a record are recognised by the
// character after the single space that follows the last value: a double quote means they are
// absent (and so are all later optional parts).
class LineParser {
 public:
  explicit LineParser(const std::string& line) : in_(line) { in_.imbue(std::locale::classic()); }

  // Stores the value only when it reads, so a field keeps its default after a fault.
  template <class T>
  bool value(T& out) {
    T v{};
    if (!(in_ >> v)) return false;
    out = v;
    return true;
  }

  bool values(double* out, int n) {
    for (int i = 0; i < n; ++i) {
      if (!value(out[i])) return false;
    }
    return true;
  }

  // Nine values row by row into a matrix held column by column.
  bool rotationByRows(KVT::Matrix_3& m) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        if (!value(m(r, c))) return false;
      }
    }
    return true;
  }

  // The text from the next double quote to the following one; whatever precedes the opening
  // quote is skipped.
  bool quoted(std::filesystem::path& out) {
    std::string text;
    if (!quoted(text)) return false;
    out = std::move(text);
    return true;
  }

  bool quoted(std::string& out) {
    std::string skipped, text;
    if (!std::getline(in_, skipped, '"') || in_.eof()) return false;
    if (!std::getline(in_, text, '"') || in_.eof()) return false;
    out = text;
    return true;
  }

  bool atEnd() { return in_.peek() == std::char_traits<char>::eof(); }

  bool optionalFollows() {
    if (quoteReached_) return false;
    if (in_.get() == std::char_traits<char>::eof()) return false;
    if (in_.peek() == '"') {
      quoteReached_ = true;
      return false;
    }
    return true;
  }

  std::istream& stream() { return in_; }

 private:
  std::istringstream in_;
  bool quoteReached_ = false;
};

// The next line that does not begin with "#" (an empty line counts); false at the end of the
// stream.
bool readRecordLine(std::istream& in, std::string& line) {
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '#') return true;
  }
  return false;
}

int sectionIndex(uint32_t bit) {
  int index = 0;
  while (bit > 1) {
    bit >>= 1;
    ++index;
  }
  return index;
}

}  // namespace

uint32_t sectionOfWord(const std::string& word) {
  if (word == "cameras" || word == "intrinsics") return Calib::kCameras;
  if (word == "poses") return Calib::kPoses;
  if (word == "photos" || word == "shots") return Calib::kPhotos;
  if (word == "pairs" || word == "couples") return Calib::kPairs;
  if (word == "controlpoints") return Calib::kControlPoints;
  if (word == "tiepoints") return Calib::kTiePoints;
  return 0;
}

bool readSectionCountLine(std::istream& in, std::vector<SectionCount>& counts) {
  counts.clear();
  std::string line;
  if (!readRecordLine(in, line)) return false;
  std::istringstream fields(line);
  fields.imbue(std::locale::classic());
  uint64_t count = 0;
  std::string word;
  while (fields >> count >> word) counts.emplace_back(count, word);
  return true;
}

bool parseCameraLine(const std::string& line, Camera& camera) {
  LineParser p(line);
  if (!p.value(camera.id)) return false;
  readCameraIntrinsics(p.stream(), camera);
  if (!p.stream() || !p.rotationByRows(camera.mounting.rotation) ||
      !p.values(camera.mounting.center.data(), 3))
    return false;
  if (p.atEnd()) return false;
  if (p.optionalFollows()) {
    double ignored = 0;
    if (!p.value(ignored)) return true;
  }
  if (!p.quoted(camera.maskPath)) return true;
  p.quoted(camera.name);
  return true;
}

bool parsePoseLine(const std::string& line, Pose& pose) {
  LineParser p(line);
  if (!p.value(pose.id) || !p.rotationByRows(pose.transform.rotation) ||
      !p.values(pose.transform.center.data(), 3))
    return false;
  if (p.atEnd()) return false;
  if (p.optionalFollows()) {
    if (!p.values(pose.initialTransform.center.data(), 3)) return true;
    if (p.optionalFollows() && !p.rotationByRows(pose.initialTransform.rotation)) return true;
  }
  p.quoted(pose.label);
  return true;
}

bool parsePhotoLine(const std::string& line, Photo& photo) {
  LineParser p(line);
  if (!p.value(photo.id) || !p.value(photo.cameraId) || !p.value(photo.poseId) ||
      !p.quoted(photo.imagePath) || !p.quoted(photo.maskPath) || !p.quoted(photo.keypointsFileName))
    return false;
  if (p.atEnd()) return false;
  if (p.optionalFollows()) {
    if (!p.values(photo.factors.data(), 3)) return true;
    if (p.optionalFollows()) {
      if (!p.value(photo.extraFactor)) return true;
      if (p.optionalFollows()) {
        if (!p.value(photo.nearDepth) || !p.value(photo.medianDepth) || !p.value(photo.farDepth))
          return true;
      }
    }
  }
  p.quoted(photo.label);
  return true;
}

bool parsePairLine(const std::string& line, std::pair<int32_t, int32_t>& pair) {
  LineParser p(line);
  int32_t a = 0, b = 0;
  if (!p.value(a) || !p.value(b)) return false;
  pair = {std::min(a, b), std::max(a, b)};
  return true;
}

bool parsePointLine(const std::string& line, CalibPoint& point) {
  LineParser p(line);
  uint64_t count = 0;
  if (!p.values(point.position.data(), 3) || !p.value(count)) return false;
  // Measures are appended as they are read: a count larger than the line holds stops at the
  // first one missing instead of reserving room for all.
  for (uint64_t k = 0; k < count; ++k) {
    ImageMeasure m;
    if (!p.value(m.photoId) || !p.value(m.x) || !p.value(m.y)) return true;
    point.measures.push_back(m);
  }
  if (!p.quoted(point.name)) return true;
  int flags[3] = {0, 0, 0};
  if (p.value(flags[0]) && p.value(flags[1]) && p.value(flags[2])) {
    for (int i = 0; i < 3; ++i) point.flags[i] = static_cast<uint8_t>(flags[i] & 0xFF);
  }
  return true;
}

void readTextBody(std::istream& in, Calib& calib, uint32_t mask) {
  std::vector<SectionCount> counts;
  if (!readSectionCountLine(in, counts)) return;
  std::string line;
  for (const auto& [count, word] : counts) {
    const uint32_t section = sectionOfWord(word) & mask;
    for (uint64_t k = 0; k < count; ++k) {
      if (!readRecordLine(in, line)) return;
      switch (section) {
        case Calib::kCameras: {
          Camera camera;
          if (parseCameraLine(line, camera)) calib.cameras.insert(camera);
          break;
        }
        case Calib::kPoses: {
          Pose pose;
          if (parsePoseLine(line, pose)) calib.poses.insert(pose);
          break;
        }
        case Calib::kPhotos: {
          Photo photo;
          if (parsePhotoLine(line, photo)) calib.photos.insert(photo);
          break;
        }
        case Calib::kPairs: {
          std::pair<int32_t, int32_t> pair;
          if (parsePairLine(line, pair)) calib.pairs.insert(pair);
          break;
        }
        case Calib::kControlPoints:
        case Calib::kTiePoints: {
          CalibPoint point;
          if (parsePointLine(line, point)) {
            (section == Calib::kTiePoints ? calib.tiePoints : calib.controlPoints)
                .push_back(std::move(point));
          }
          break;
        }
        default:  // a section not asked for, or a word this reader does not know
          break;
      }
    }
  }
}

bool readTextCounts(std::istream& in, std::array<uint64_t, 6>& counts) {
  std::vector<SectionCount> line;
  if (!readSectionCountLine(in, line)) return false;
  counts.fill(0);
  for (const auto& [count, word] : line) {
    const uint32_t section = sectionOfWord(word);
    if (section != 0) counts[static_cast<size_t>(sectionIndex(section))] = count;
  }
  return true;
}

}  // namespace KVT
