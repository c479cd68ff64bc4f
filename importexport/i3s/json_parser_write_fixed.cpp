/*
 * Writes a property tree as JSON by walking it recursively and collecting the text in a buffer
 * that goes to the stream in chunks. The entry point first checks the whole tree, so an unsuitable
 * one is refused before any output. Each leaf text is then tried as a boolean, an integer, a real
 * number and null, in that order, and falls back to an escaped string. Numbers are parsed and
 * formatted independently of the process locale.
 */
#include "importexport/i3s/json_parser_write_fixed.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace lvx::i3s {

namespace {

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;

// The escape of each byte; empty for the bytes written as they are.
const std::array<std::string, 256>& escapeTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    const char* hex = "0123456789ABCDEF";
    for (int c = 0; c < 0x20; ++c) t[c] = std::string("\\u00") + hex[c >> 4] + hex[c & 15];
    t['\b'] = "\\b";
    t['\f'] = "\\f";
    t['\n'] = "\\n";
    t['\r'] = "\\r";
    t['"'] = "\\\"";
    t['\\'] = "\\\\";
    t['/'] = "\\/";
    return t;
  }();
  return table;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the white space that a stream extraction skips before and after a number.
std::string_view trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The classic-locale stream extraction of an int, accepted only when it consumes the whole
// text: an optional sign, decimal digits, no overflow.
std::optional<int32_t> wholeInt32(std::string_view text) {
  const std::string_view t = trimmed(text);
  const char* p = t.data();
  const char* end = p + t.size();
  if (p == end) return std::nullopt;
  // from_chars accepts no plus sign, so it is skipped by hand. The digit check then keeps "+-5"
  // from passing as -5.
  if (*p == '+') {
    ++p;
    if (p == end || !isDigit(*p)) return std::nullopt;
  }
  int32_t value = 0;
  const auto [last, error] = std::from_chars(p, end, value);
  // "2147483648" ends here as out of range and is then written as a real number,
  // 2147483648.0000000000000000.
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

locale_t classicLocale() {
  // Created once and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}

// The classic-locale stream extraction of a double, accepted only when it consumes the whole
// text: the characters such an extraction gathers (sign, digits, point, exponent) must form the
// whole number, converted as strtod does; an overflow fails, an underflow does not.
std::optional<double> wholeDouble(std::string_view text) {
  const std::string_view t = trimmed(text);
  size_t i = 0;
  // Scanning the form by hand keeps out texts that strtod would accept, such as "inf", "nan" and
  // "0x10"; they stay strings.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  // Digits on either side of the point suffice: ".5" and "5." pass, "-" and "." do not.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  // strtod_l needs a terminating zero, which a string_view does not promise. Texts of up to 63
  // characters are copied to the stack, longer ones to a string.
  char small[64];
  std::string large;
  const char* number = small;
  if (t.size() < sizeof small) {
    std::memcpy(small, t.data(), t.size());
    small[t.size()] = '\0';
  } else {
    large.assign(t);
    number = large.c_str();
  }
  char* last = nullptr;
  const double value = strtod_l(number, &last, classicLocale());
  if (last != number + t.size()) return std::nullopt;
  // "1e999" overflows to infinity, which JSON cannot express, so it is written as a string.
  if (value == std::numeric_limits<double>::infinity() ||
      value == -std::numeric_limits<double>::infinity())
    return std::nullopt;
  return value;
}

// Looks at the descendants but not at the given node's own text, which the caller tests for the
// root.
bool holdsInvalidNode(const ptree& node) {
  for (const auto& child : node) {
    if (!child.second.data().empty() && !child.second.empty()) return true;
    if (holdsInvalidNode(child.second)) return true;
  }
  return false;
}

class Writer {
 public:
  Writer(std::ostream& stream, bool pretty) : stream_(stream), pretty_(pretty) {
    out_.reserve(kChunk + 1024);
  }

  void writeRoot(const ptree& root) {
    writeComposite(root, 0, false);
    out_ += '\n';
    flush();
  }

 private:
  static constexpr size_t kChunk = size_t(1) << 16;

  void flush() {
    stream_.write(out_.data(), std::streamsize(out_.size()));
    out_.clear();
  }

  void flushWhenFull() {
    if (out_.size() >= kChunk) flush();
  }

  void indent(int level) { out_.append(size_t(4 * level), ' '); }

  // Long texts go out in slices, so that the buffer never holds a whole attachment.
  void writeString(std::string_view text) {
    out_ += '"';
    while (!text.empty()) {
      // Cutting at any byte is harmless, even inside a UTF-8 character, because escaping works
      // byte by byte and the slices follow each other unchanged.
      const std::string_view slice = text.substr(0, kChunk);
      appendJsonEscaped(out_, slice);
      text.remove_prefix(slice.size());
      flushWhenFull();
    }
    out_ += '"';
  }

  void writeValue(const std::string& text) {
    if (text == "true" || text == "false") {
      out_ += text;
      return;
    }
    // Large enough for any finite double: at most 309 digits before the point, 16 after it, the
    // point and a sign make 327.
    char digits[400];
    // Integers come before reals so that "7" stays 7 and does not become 7.0000000000000000; " 007
    // " is also written as 7.
    if (const std::optional<int32_t> integer = wholeInt32(text)) {
      const auto result = std::to_chars(digits, digits + sizeof digits, *integer);
      out_.append(digits, result.ptr);
      return;
    }
    if (const std::optional<double> real = wholeDouble(text)) {
      const auto result =
          std::to_chars(digits, digits + sizeof digits, *real, std::chars_format::fixed, 16);
      out_.append(digits, result.ptr);
      return;
    }
    if (text == "null") {
      out_ += text;
      return;
    }
    writeString(text);
  }

  void writeNode(const ptree& node, int level) {
    if (node.empty())
      writeValue(node.data());
    else
      writeComposite(node, level, true);
    flushWhenFull();
  }

  // One child with a key makes the whole node an object: keys "" and "a" give members "" and "a".
  // The root passes false for mayBeArray, so it stays an object even when its children have no
  // keys.
  void writeComposite(const ptree& node, int level, bool mayBeArray) {
    bool array = mayBeArray;
    if (mayBeArray)
      for (const auto& child : node)
        if (!child.first.empty()) {
          array = false;
          break;
        }
    out_ += array ? '[' : '{';
    if (pretty_) out_ += '\n';
    for (auto child = node.begin(); child != node.end(); ++child) {
      if (pretty_) indent(level + 1);
      if (!array) {
        writeString(child->first);
        out_ += ':';
        if (pretty_) {
          if (child->second.empty()) {
            out_ += ' ';
          } else {
            // A nested object or array opens on its own line, at the indent of its key.
            out_ += '\n';
            indent(level + 1);
          }
        }
      }
      writeNode(child->second, level + 1);
      if (std::next(child) != node.end()) out_ += ',';
      if (pretty_) out_ += '\n';
    }
    if (pretty_) indent(level);
    out_ += array ? ']' : '}';
  }

  std::ostream& stream_;
  bool pretty_;
  std::string out_;
};

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  const std::array<std::string, 256>& table = escapeTable();
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
    // index.
    const std::string& escape = table[static_cast<unsigned char>(text[i])];
    if (escape.empty()) continue;
    // Unescaped bytes are copied in runs. For a"b the loop appends a and the escaped quote, and
    // the append after it adds b.
    out.append(text.data() + runStart, i - runStart);
    out += escape;
    runStart = i + 1;
  }
  out.append(text.data() + runStart, text.size() - runStart);
}

void write_json_internal_fixed(std::ostream& stream, const ptree& tree, const std::string& fileName,
                               bool pretty) {
  if (!tree.data().empty() || holdsInvalidNode(tree))
    BOOST_PROPERTY_TREE_THROW(json_parser_error(
        "ptree contains data that cannot be represented in JSON format", fileName, 0));
  // The writer formats numbers itself and sends raw characters, so these settings do not shape the
  // document; they are the state left on the stream for the caller.
  stream.setf(std::ios_base::fixed, std::ios_base::floatfield);
  stream.setf(std::ios_base::showpoint);
  stream.precision(16);
  Writer(stream, pretty).writeRoot(tree);
  // Flushed before the check, so a failure while emptying the stream's buffer is reported too.
  stream.flush();
  if (!stream.good()) BOOST_PROPERTY_TREE_THROW(json_parser_error("write error", fileName, 0));
}

}  // namespace lvx::i3s
