/*
 * Reads and writes a viewer command line as the payload of an "args" container, and holds the
 * table of options such a line may use. In memory the text is UTF-8, on disk Latin-1, so reading
 * ends with one conversion and writing starts with the other. Writing first runs check, which
 * refuses text that cannot be stored before the target is touched. Reading limits the file's size
 * first and the payload's afterwards.
 */
#include "kernel/production/formats/lvx_scene_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/child_process.h"
#include "core/container_file.h"
#include "core/kvt_stream.h"

namespace KVT {

// Splits anew at each call, so the result follows any change to commandLine.
std::vector<std::string> LVXSceneFile::arguments() const {
  return splitCommandLineText(commandLine);
}

SceneFileWrite LVXSceneFile::check() const {
  // The limit applies to the converted text: an accented letter such as é takes two bytes in
  // commandLine but counts as one here.
  const std::optional<std::string> latin1 = utf8ToLatin1(commandLine);
  if (!latin1) return SceneFileWrite::NotLatin1;
  if (latin1->size() > kMaxScenePayloadBytes) return SceneFileWrite::TooLarge;
  return SceneFileWrite::Done;
}

SceneFileRead LVXSceneFile::read(std::istream& in) {
  // One byte beyond the limit tells a file that is too large without reading all of it.
  std::string bytes;
  std::array<char, 64 * 1024> block;
  // The limit is 4259840 bytes, exactly 65 full blocks, so for a larger file the 66th read asks
  // for a single byte and the loop ends.
  while (bytes.size() <= kMaxSceneFileBytes) {
    const std::size_t wanted = std::min(block.size(), kMaxSceneFileBytes + 1 - bytes.size());
    in.read(block.data(), std::streamsize(wanted));
    // The last read usually comes up short and sets the fail state, yet its bytes count, so they
    // are appended before the stream is tested.
    bytes.append(block.data(), std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    if (!in) break;
  }
  // Only bad() means a real read error; reaching the end also sets the fail bit and is normal.
  if (in.bad()) return SceneFileRead::NotAContainer;
  if (bytes.size() > kMaxSceneFileBytes) return SceneFileRead::Unreadable;

  std::istringstream stream(std::move(bytes));
  KVTInfo info;
  KVTIstream container(stream, info, "");
  if (!container) return SceneFileRead::NotAContainer;
  // Compared as an optional, so a container without a file type is unequal as well.
  if (info.FileType != std::optional<std::string>("args")) return SceneFileRead::NotAScene;
  std::vector<char> payload;
  if (!container.readAll(payload) || payload.size() > kMaxScenePayloadBytes)
    return SceneFileRead::Unreadable;
  // Assigned only after every check has passed, which keeps the old text on failure.
  commandLine = latin1ToUtf8(std::string_view(payload.data(), payload.size()));
  return SceneFileRead::Done;
}

SceneFileRead LVXSceneFile::read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return SceneFileRead::CannotOpen;
  return read(file);
}

SceneFileWrite LVXSceneFile::write(const std::filesystem::path& path) const {
  const SceneFileWrite checked = check();
  if (checked != SceneFileWrite::Done) return checked;
  // check has just converted the same text, so the optional holds a value.
  const std::string latin1 = *utf8ToLatin1(commandLine);
  const FileWrite written = writeContainerFile(path, "args", [&](std::ostream& out) {
    out.write(latin1.data(), std::streamsize(latin1.size()));
    return static_cast<bool>(out);
  });
  if (written == FileWrite::Done) return SceneFileWrite::Done;
  return written == FileWrite::CannotOpen ? SceneFileWrite::CannotOpen : SceneFileWrite::NotWritten;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    // Through unsigned char, because where char is signed a byte such as 0xE9 would be negative
    // and pass as ASCII.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      // The top two bits go into the lead byte, the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      result += char(0xC0 | (byte >> 6));
      result += char(0x80 | (byte & 0x3F));
    }
  }
  return result;
}

std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string latin1;
  latin1.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      latin1 += static_cast<char>(byte);
      continue;
    }
    // Two-byte sequences C2 and C3 hold U+0080 to U+00FF; anything else is beyond Latin-1.
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    // The second byte must be a continuation byte (binary 10xxxxxx); otherwise the text is not
    // UTF-8.
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // The reverse of latin1ToUtf8: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9.
    latin1 += static_cast<char>(((byte & 0x03) << 6) | (next & 0x3F));
    // Steps over the continuation byte, which would be refused if taken as a lead byte.
    ++i;
  }
  return latin1;
}

// The table is static, so the returned pointer stays valid and is not the caller's to free. An
// option missing here is reported as null, and one with the wrong takesValue would make a caller
// misjudge the argument after it.
const SceneOption* findSceneOption(std::string_view name) {
  static const SceneOption kOptions[] = {{"--title", true},
                                         {"--local", true},
                                         {"--srs", true},
                                         {"--srs_origin", true},
                                         {"--height_fix", true},
                                         {"--logo", true},
                                         {"--instant_loading", false},
                                         {"--navigation_mode", true},
                                         {"--min_height", true},
                                         {"--min_height_relative", true},
                                         {"--max_height", true},
                                         {"--max_height_relative", true},
                                         {"--max_vertical_deviation", true},
                                         {"--motion_constraints", true},
                                         {"--max_paged_lod", true},
                                         {"--lod_scale", true},
                                         {"--lod_range_conversion", true},
                                         {"--fov", true},
                                         {"--db_threads", true},
                                         {"--environment", true},
                                         {"--sky_dir", true},
                                         {"--texture", true},
                                         {"--second_model", true},
                                         {"--anim", true},
                                         {"--url_base", true},
                                         {"--transform", true}};
  const auto found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const SceneOption& option) { return name == option.name; });
  return found == std::end(kOptions) ? nullptr : found;
}

}  // namespace KVT
