#include "data/ply_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace KVT {

namespace {

const char* const kFormatNames[] = {"ascii", "binary_big_endian", "binary_little_endian"};

struct TypeName {
  const char* name;
  int32_t code;
};

// Each canonical name followed by its alias, "list" last.
const TypeName kTypeNames[] = {
    {"char", PlyChar},   {"int8", PlyChar},     {"uchar", PlyUChar},   {"uint8", PlyUChar},
    {"short", PlyShort}, {"int16", PlyShort},   {"ushort", PlyUShort}, {"uint16", PlyUShort},
    {"int", PlyInt},     {"int32", PlyInt},     {"uint", PlyUInt},     {"uint32", PlyUInt},
    {"float", PlyFloat}, {"float32", PlyFloat}, {"double", PlyDouble}, {"float64", PlyDouble},
    {"list", PlyList},
};

const char* const kCanonicalTypeNames[] = {"char", "uchar", "short",  "ushort", "int",
                                           "uint", "float", "double", "list"};

// A header line longer than this is not a PLY header: it stops a binary file from being read
// into memory as one line.
constexpr size_t kMaxHeaderLine = 64 * 1024;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool isScalar(int32_t type) { return type >= PlyChar && type <= PlyDouble; }
bool isCountType(int32_t type) { return type == PlyUChar || type == PlyUShort || type == PlyUInt; }

enum class LineResult { Ok, End, TooLong };

// One line up to a line feed (not included); the last line counts even without one.
LineResult readLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) return LineResult::End;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (line.empty()) {
        in.setstate(std::ios::failbit);
        return LineResult::End;
      }
      return LineResult::Ok;
    }
    if (c == '\n') return LineResult::Ok;
    if (line.size() >= kMaxHeaderLine) return LineResult::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

// The text of a comment or obj_info line: everything after the keyword and one separating
// character; the carriage return of a CRLF line end is not part of it.
std::string textAfterKeyword(const std::string& line, const std::string& keyword) {
  const size_t start = line.find(keyword) + keyword.size() + 1;
  std::string text = start < line.size() ? line.substr(start) : std::string();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Conversions between client values and numbers.

template <class T>
PlyStream::Number toNumber(T value) {
  PlyStream::Number n;
  if constexpr (std::is_floating_point_v<T>) {
    n.kind = PlyStream::Number::Floating;
    n.d = static_cast<double>(value);
  } else if constexpr (std::is_signed_v<T>) {
    n.kind = PlyStream::Number::Signed;
    n.i = static_cast<int64_t>(value);
  } else {
    n.kind = PlyStream::Number::Unsigned;
    n.u = static_cast<uint64_t>(value);
  }
  return n;
}

// Integer targets keep the low-order bits of integers; floating values are truncated toward zero
// and must fit a 64-bit integer (signed, or unsigned from 2^63 on).
template <class T>
bool fromNumber(const PlyStream::Number& n, T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    switch (n.kind) {
      case PlyStream::Number::Signed:
        value = static_cast<T>(n.i);
        break;
      case PlyStream::Number::Unsigned:
        value = static_cast<T>(n.u);
        break;
      case PlyStream::Number::Floating:
        if (std::isfinite(n.d) &&
            std::fabs(n.d) > static_cast<double>(std::numeric_limits<T>::max()))
          value =
              n.d > 0 ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
        else
          value = static_cast<T>(n.d);
        break;
    }
    return true;
  } else {
    switch (n.kind) {
      case PlyStream::Number::Signed:
        value = static_cast<T>(n.i);
        return true;
      case PlyStream::Number::Unsigned:
        value = static_cast<T>(n.u);
        return true;
      case PlyStream::Number::Floating: {
        if (std::isnan(n.d)) return false;
        const double t = std::trunc(n.d);
        constexpr double two63 = 9223372036854775808.0;
        if (t >= -two63 && t < two63) {
          value = static_cast<T>(static_cast<int64_t>(t));
          return true;
        }
        if (t >= two63 && t < 2 * two63) {
          value = static_cast<T>(static_cast<uint64_t>(t));
          return true;
        }
        return false;
      }
    }
    return false;
  }
}

template <class T>
void reverseIfNeeded(T& value, bool reverse) {
  if (!reverse) return;
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
}

template <class T>
bool readBinary(std::istream& in, bool reverse, T& value) {
  // Straight from the buffer: a stream sentry per value costs more than the value itself.
  if (!in) return false;
  if (in.rdbuf()->sgetn(reinterpret_cast<char*>(&value), sizeof(T)) !=
      static_cast<std::streamsize>(sizeof(T))) {
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  reverseIfNeeded(value, reverse);
  return true;
}

template <class T>
bool writeBinary(std::ostream& out, bool reverse, T value) {
  if (!out) return false;
  reverseIfNeeded(value, reverse);
  if (out.rdbuf()->sputn(reinterpret_cast<const char*>(&value), sizeof(T)) !=
      static_cast<std::streamsize>(sizeof(T))) {
    out.setstate(std::ios::badbit);
    return false;
  }
  return true;
}

// Ascii text of the in-memory counterpart of a PLY type.
template <class T>
bool readAscii(std::istream& in, T& value) {
  if constexpr (std::is_same_v<T, int8_t>) {
    int v;
    if (!(in >> v) || v < -128 || v > 127) return false;
    value = static_cast<int8_t>(v);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    unsigned v;
    if (!(in >> v) || v > 255) return false;
    value = static_cast<uint8_t>(v);
  } else {
    if (!(in >> value)) return false;
  }
  return true;
}

template <class T>
bool writeAscii(std::ostream& out, T value) {
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>)
    out << static_cast<int>(value);
  else
    out << value;
  return static_cast<bool>(out);
}

template <class T>
bool readTyped(std::istream& in, int32_t format, int32_t nativeFormat, PlyStream::Number& n) {
  T value;
  const bool ok =
      format == PlyAscii ? readAscii(in, value) : readBinary(in, format != nativeFormat, value);
  if (!ok) return false;
  n = toNumber(value);
  return true;
}

template <class T>
bool writeTyped(std::ostream& out, int32_t format, int32_t nativeFormat,
                const PlyStream::Number& n) {
  T value;
  if (!fromNumber(n, value)) return false;
  return format == PlyAscii ? writeAscii(out, value)
                            : writeBinary(out, format != nativeFormat, value);
}

// Reads the next token as a type name. `what` names it in the messages ("type", "count type",
// "value type"); false when the token is missing or names no type.
bool readTypeToken(std::istream& tokens, const char* what, uint64_t number, int32_t& type) {
  std::string token;
  if (!(tokens >> token)) {
    std::cerr << "Ply: can't extract " << what << " token on line " << number << '\n';
    return false;
  }
  type = plyTypeCode(token);
  if (type == PlyUnknownType) {
    std::cerr << "Ply: unsupported " << what << " on line " << number << '\n';
    return false;
  }
  return true;
}

}  // namespace

int32_t plyFormatCode(const std::string& name) {
  for (int32_t code = 0; code < 3; ++code)
    if (name == kFormatNames[code]) return code;
  return PlyUnknownFormat;
}

int32_t plyTypeCode(const std::string& name) {
  for (const TypeName& t : kTypeNames)
    if (name == t.name) return t.code;
  return PlyUnknownType;
}

std::string plyFormatName(int32_t code) {
  return code >= 0 && code < 3 ? kFormatNames[code] : "unknown";
}

std::string plyTypeName(int32_t code) {
  return code >= 0 && code <= PlyList ? kCanonicalTypeNames[code] : "unknown";
}

int plyTypeSize(int32_t code) {
  static const int sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  return isScalar(code) ? sizes[code] : 0;
}

PlyProperty PlyProperty::scalar(const std::string& name, int32_t type) {
  PlyProperty p;
  p.name = name;
  p.type = type;
  return p;
}

PlyProperty PlyProperty::list(const std::string& name, int32_t countType, int32_t valueType) {
  PlyProperty p;
  p.name = name;
  p.type = PlyList;
  p.countType = countType;
  p.valueType = valueType;
  return p;
}

bool PlyElement::addProperty(const PlyProperty& p) {
  if (property(p.name) != nullptr) {
    std::cerr << "Ply: element " << quoted(name) << " already a property " << quoted(p.name)
              << '\n';
    return false;
  }
  properties.push_back(p);
  return true;
}

const PlyProperty* PlyElement::property(const std::string& propertyName) const {
  for (const PlyProperty& p : properties)
    if (p.name == propertyName) return &p;
  return nullptr;
}

PlyStream::PlyStream() : format_(PlyUnknownFormat), nativeFormat_(PlyUnknownFormat), version_(0) {
  setNativeLittleEndian();
}

void PlyStream::setNativeLittleEndian() {
  const uint16_t probe = 0x0102;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  nativeFormat_ = first == 0x02   ? PlyBinaryLittleEndian
                  : first == 0x01 ? PlyBinaryBigEndian
                                  : PlyUnknownFormat;
}

void PlyStream::resetCursor() {
  elementIndex_ = 0;
  propertyIndex_ = 0;
  listDone_ = 0;
  listCount_ = 0;
  listBegun_ = false;
}

const PlyElement* PlyStream::element(const std::string& name) const {
  for (const PlyElement& e : elements_)
    if (e.name == name) return &e;
  return nullptr;
}

bool PlyStream::readHeader(std::istream& in) {
  // Numbers in PLY files are written the "C" way whatever the user's locale.
  if (!(in.getloc() == std::locale::classic())) in.imbue(std::locale::classic());
  comments_.clear();
  objInfos_.clear();
  elements_.clear();
  input_ = &in;
  output_ = nullptr;
  resetCursor();

  std::string line;
  for (uint64_t number = 1;; ++number) {
    const LineResult result = readLine(in, line);
    if (result == LineResult::End) {
      std::cerr << "Ply: unexpected end of header" << '\n';
      return false;
    }
    if (result == LineResult::TooLong) {
      std::cerr << "Ply: header line " << number << " is too long" << '\n';
      return false;
    }
    std::istringstream tokens(line);
    tokens.imbue(std::locale::classic());
    std::string keyword;
    if (!(tokens >> keyword)) {
      std::cerr << "Ply: can't extract first token on line " << number << '\n';
      return false;
    }
    std::string extra;
    if (number == 1) {
      if (keyword != "ply") {
        std::cerr << "Ply: invalid first line in header" << '\n';
        return false;
      }
      if (tokens >> extra) std::cerr << "Ply: skipping garbage in header" << '\n';
      continue;
    }

    if (keyword == "end_header") {
      if (tokens >> extra) std::cerr << "Ply: skipping garbage in header" << '\n';
      if (format_ == PlyUnknownFormat) {
        std::cerr << "Ply: unspecified format" << '\n';
        return false;
      }
      if (elements_.empty()) {
        std::cerr << "Ply: no element found" << '\n';
        return false;
      }
      if (elements_.back().properties.empty()) {
        std::cerr << "Ply: element " << quoted(elements_.back().name) << " has no property" << '\n';
        return false;
      }
      resetCursor();
      return true;
    }

    if (keyword == "format") {
      if (number != 2) {
        std::cerr << "Ply: unexpected format token on line " << number << '\n';
        return false;
      }
      std::string name;
      if (!(tokens >> name)) {
        std::cerr << "Ply: can't extract format token on line 2" << '\n';
        return false;
      }
      const int32_t code = plyFormatCode(name);
      if (code == PlyUnknownFormat) {
        std::cerr << "Ply: unsupported format on line 2" << '\n';
        return false;
      }
      if (code != PlyAscii && nativeFormat_ == PlyUnknownFormat) {
        std::cerr << "Ply: unknown native format" << '\n';
        return false;
      }
      float version;
      if (!(tokens >> version)) {
        std::cerr << "Ply: can't extract version token on line 2" << '\n';
        return false;
      }
      if (tokens >> extra) {
        std::cerr << "Ply: unexpected token " << quoted(extra) << " on line 2" << '\n';
        return false;
      }
      if (version != 1.0f) {
        std::cerr << "Ply: unsupported version on line 2" << '\n';
        return false;
      }
      format_ = code;
      version_ = version;
    } else if (keyword == "comment") {
      comments_.push_back(textAfterKeyword(line, keyword));
    } else if (keyword == "obj_info") {
      objInfos_.push_back(textAfterKeyword(line, keyword));
    } else if (keyword == "element") {
      if (!elements_.empty() && elements_.back().properties.empty()) {
        std::cerr << "Ply: element " << quoted(elements_.back().name) << " has no property" << '\n';
        return false;
      }
      PlyElement e;
      if (!(tokens >> e.name)) {
        std::cerr << "Ply: can't extract name token on line " << number << '\n';
        return false;
      }
      if (element(e.name) != nullptr) {
        std::cerr << "Ply: already specified element on line " << number << '\n';
        return false;
      }
      // A negative count is not a count (the standard extraction would wrap it).
      if (!(tokens >> std::ws) || tokens.peek() == '-' || !(tokens >> e.count)) {
        std::cerr << "Ply: can't extract count token on line " << number << '\n';
        return false;
      }
      if (tokens >> extra) {
        std::cout << "Ply: unexpected token " << quoted(extra) << " on line " << number
                  << std::endl;
        return false;
      }
      elements_.push_back(e);
    } else if (keyword == "property") {
      if (elements_.empty()) {
        std::cerr << "Ply: property specified w/o element on line " << number << '\n';
        return false;
      }
      PlyProperty p;
      if (!readTypeToken(tokens, "type", number, p.type)) return false;
      if (p.type == PlyList) {
        if (!readTypeToken(tokens, "count type", number, p.countType)) return false;
        if (!isCountType(p.countType)) {
          std::cerr << "Ply: invalid count type (" << plyTypeName(p.countType) << ") on line "
                    << number << '\n';
          return false;
        }
        if (!readTypeToken(tokens, "value type", number, p.valueType)) return false;
        if (p.valueType == PlyList) {
          std::cerr << "Ply: invalid value type (list) on line " << number << '\n';
          return false;
        }
      }
      if (!(tokens >> p.name)) {
        std::cerr << "Ply: can't extract name token on line " << number << '\n';
        return false;
      }
      PlyElement& last = elements_.back();
      if (last.property(p.name) != nullptr) {
        std::cerr << "Ply: element " << quoted(last.name) << " already has a property "
                  << quoted(p.name) << number << '\n';
        return false;
      }
      last.properties.push_back(p);
    } else {
      std::cerr << "Ply: unsupported token " << quoted(keyword) << " on line " << number << '\n';
      return false;
    }
  }
}

bool PlyStream::writeHeader(std::ostream& out, const std::vector<PlyElement>& elements,
                            int32_t format) {
  return writeHeader(out, elements, {}, {}, format);
}

bool PlyStream::writeHeader(std::ostream& out, const std::vector<PlyElement>& elements,
                            const std::vector<std::string>& comments,
                            const std::vector<std::string>& objInfos, int32_t format) {
  if (format == PlyUnknownFormat) format = nativeFormat_;
  if (format < PlyAscii || format > PlyUnknownFormat) {
    std::cerr << "Ply: unknown format" << '\n';
    return false;
  }
  if (format == PlyUnknownFormat) {
    std::cerr << "Ply: unknown native format" << '\n';
    return false;
  }
  if (elements.empty()) {
    std::cerr << "Ply: no element given" << '\n';
    return false;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const PlyElement& e = elements[i];
    if (e.properties.empty()) {
      std::cerr << "Ply: element " << quoted(e.name) << " has no property" << '\n';
      return false;
    }
    // A declaration the reader would refuse makes an unreadable file: refuse it here.
    for (size_t j = 0; j < i; ++j) {
      if (elements[j].name == e.name) {
        std::cerr << "Ply: already specified element " << quoted(e.name) << '\n';
        return false;
      }
    }
    for (const PlyProperty& p : e.properties) {
      const bool valid =
          p.isList() ? isCountType(p.countType) && isScalar(p.valueType) : isScalar(p.type);
      if (!valid) {
        std::cerr << "Ply: element " << quoted(e.name) << " has an invalid property "
                  << quoted(p.name) << '\n';
        return false;
      }
    }
  }

  if (!(out.getloc() == std::locale::classic())) out.imbue(std::locale::classic());
  elements_ = elements;
  comments_ = comments;
  objInfos_ = objInfos;
  format_ = format;
  version_ = 1.0f;
  output_ = &out;
  input_ = nullptr;
  resetCursor();

  const int whole = static_cast<int>(version_);
  const int tenth = static_cast<int>((version_ - whole) * 10);
  out << "ply" << std::endl;
  out << "format " << plyFormatName(format_) << ' ' << whole << '.' << tenth << std::endl;
  for (const std::string& c : comments_) out << "comment " << c << std::endl;
  for (const std::string& o : objInfos_) out << "obj_info " << o << std::endl;
  for (const PlyElement& e : elements_) {
    out << "element " << e.name << ' ' << e.count << std::endl;
    for (const PlyProperty& p : e.properties) {
      if (p.isList())
        out << "property list " << plyTypeName(p.countType) << ' ' << plyTypeName(p.valueType)
            << ' ' << p.name << std::endl;
      else
        out << "property " << plyTypeName(p.type) << ' ' << p.name << std::endl;
    }
  }
  out << "end_header" << std::endl;
  return true;
}

const PlyElement* PlyStream::currentElement() const {
  return elementIndex_ < elements_.size() ? &elements_[elementIndex_] : nullptr;
}

const PlyProperty* PlyStream::currentProperty() const {
  const PlyElement* e = currentElement();
  return e != nullptr && propertyIndex_ < e->properties.size() ? &e->properties[propertyIndex_]
                                                               : nullptr;
}

bool PlyStream::beginElement(const PlyElement& element) {
  listBegun_ = false;
  if (currentElement() == &element) {
    propertyIndex_ = 0;
    return true;
  }
  do {
    ++elementIndex_;
  } while (elementIndex_ < elements_.size() && elements_[elementIndex_].count == 0);
  if (elementIndex_ >= elements_.size()) {
    elementIndex_ = elements_.size();
    std::cout << "Ply: no more element to read/write" << std::endl;
    return false;
  }
  if (&elements_[elementIndex_] != &element) {
    std::cout << "Ply: reading/writing wrong element: " << quoted(element.name) << " instead of "
              << quoted(elements_[elementIndex_].name) << std::endl;
    return false;
  }
  propertyIndex_ = 0;
  return true;
}

bool PlyStream::beginProperty(const PlyProperty& property) {
  const PlyProperty* current = currentProperty();
  // Only a list whose count was read or written closes lazily; an untouched one is a mismatch.
  if (current != nullptr && current != &property && current->isList() && listBegun_) {
    if (!nextProperty()) return false;
    current = currentProperty();
  }
  if (current != &property) {
    if (current != nullptr)
      std::cout << "Ply: reading/writing wrong property: " << quoted(property.name)
                << " instead of " << quoted(current->name) << std::endl;
    else
      std::cout << "Ply: reading/writing wrong property: " << quoted(property.name)
                << " after the last property of the element" << std::endl;
    return false;
  }
  listDone_ = 0;
  listCount_ = 0;
  listBegun_ = false;
  return true;
}

// List items belong to the list begun by its count.
bool PlyStream::isCurrentList(const PlyProperty& property) const {
  const PlyProperty* current = currentProperty();
  if (current == &property && property.isList()) return true;
  std::cout << "Ply: reading/writing wrong property: " << quoted(property.name) << " instead of "
            << quoted(current != nullptr ? current->name : std::string()) << std::endl;
  return false;
}

bool PlyStream::nextProperty() {
  const PlyProperty* current = currentProperty();
  if (current != nullptr && current->isList() && listDone_ < listCount_) {
    std::cout << "Ply: reading/writing incomplete " << quoted(current->name) << " list property"
              << std::endl;
    return false;
  }
  ++propertyIndex_;
  listBegun_ = false;
  return true;
}

bool PlyStream::finishElement() {
  const PlyElement* e = currentElement();
  if (e == nullptr) return false;
  const PlyProperty* current = currentProperty();
  if (current == nullptr) return true;
  // Closing a list finishes the instance only when that list was its last property.
  if (current->isList() && listBegun_ && !nextProperty()) return false;
  if (propertyIndex_ >= e->properties.size()) return true;
  std::cout << "Ply: reading/writing incomplete " << quoted(e->name) << " element" << std::endl;
  return false;
}

bool PlyStream::endWrittenElement() {
  if (output_ == nullptr) return false;
  if (format_ == PlyAscii) {
    *output_ << std::endl;
    if (!*output_) {
      std::cerr << "Ply: I/O error" << '\n';
      return false;
    }
  }
  return finishElement();
}

bool PlyStream::readNumber(int32_t type, Number& n) {
  if (input_ == nullptr || format_ < PlyAscii || format_ > PlyBinaryLittleEndian) return false;
  std::istream& in = *input_;
  switch (type) {
    case PlyChar:
      return readTyped<int8_t>(in, format_, nativeFormat_, n);
    case PlyUChar:
      return readTyped<uint8_t>(in, format_, nativeFormat_, n);
    case PlyShort:
      return readTyped<int16_t>(in, format_, nativeFormat_, n);
    case PlyUShort:
      return readTyped<uint16_t>(in, format_, nativeFormat_, n);
    case PlyInt:
      return readTyped<int32_t>(in, format_, nativeFormat_, n);
    case PlyUInt:
      return readTyped<uint32_t>(in, format_, nativeFormat_, n);
    case PlyFloat:
      return readTyped<float>(in, format_, nativeFormat_, n);
    case PlyDouble:
      return readTyped<double>(in, format_, nativeFormat_, n);
    default:
      return false;
  }
}

bool PlyStream::writeNumber(int32_t type, const Number& n) {
  if (output_ == nullptr || format_ < PlyAscii || format_ > PlyBinaryLittleEndian) return false;
  std::ostream& out = *output_;
  switch (type) {
    case PlyChar:
      return writeTyped<int8_t>(out, format_, nativeFormat_, n);
    case PlyUChar:
      return writeTyped<uint8_t>(out, format_, nativeFormat_, n);
    case PlyShort:
      return writeTyped<int16_t>(out, format_, nativeFormat_, n);
    case PlyUShort:
      return writeTyped<uint16_t>(out, format_, nativeFormat_, n);
    case PlyInt:
      return writeTyped<int32_t>(out, format_, nativeFormat_, n);
    case PlyUInt:
      return writeTyped<uint32_t>(out, format_, nativeFormat_, n);
    case PlyFloat:
      return writeTyped<float>(out, format_, nativeFormat_, n);
    case PlyDouble:
      return writeTyped<double>(out, format_, nativeFormat_, n);
    default:
      return false;
  }
}

bool PlyStream::writeSeparator() {
  if (format_ != PlyAscii) return true;
  *output_ << ' ';
  if (!*output_) {
    std::cerr << "Ply: I/O error" << '\n';
    return false;
  }
  return true;
}

template <class T>
bool PlyStream::readValue(const PlyProperty& property, T& value) {
  if (!beginProperty(property)) return false;
  Number n;
  if (!readNumber(property.type, n) || !fromNumber(n, value)) return false;
  return nextProperty();
}

template <class T>
bool PlyStream::readListCount(const PlyProperty& property, T& count) {
  if (!beginProperty(property)) return false;
  Number n;
  uint64_t items = 0;
  if (!readNumber(property.countType, n) || !fromNumber(n, items) || !fromNumber(n, count))
    return false;
  listCount_ = items;
  listDone_ = 0;
  listBegun_ = true;
  return true;
}

template <class T>
bool PlyStream::readListValue(const PlyProperty& property, T& value) {
  if (!isCurrentList(property)) return false;
  if (listDone_ >= listCount_) {
    std::cerr << "Ply: reading too many list property values" << '\n';
    return false;
  }
  Number n;
  if (!readNumber(property.valueType, n) || !fromNumber(n, value)) return false;
  ++listDone_;
  return true;
}

template <class T>
bool PlyStream::writeValue(const PlyProperty& property, T value) {
  if (!beginProperty(property)) return false;
  if (output_ == nullptr) return false;
  if (propertyIndex_ != 0 && !writeSeparator()) return false;
  if (!writeNumber(property.type, toNumber(value))) return false;
  return nextProperty();
}

bool PlyStream::writeListCount(const PlyProperty& property, uint64_t count) {
  if (!beginProperty(property)) return false;
  if (output_ == nullptr || !property.isList()) return false;
  // A count the count type cannot hold would make the file unreadable.
  const uint64_t limit = property.countType == PlyUChar    ? 0xFFu
                         : property.countType == PlyUShort ? 0xFFFFu
                                                           : 0xFFFFFFFFu;
  if (count > limit) {
    std::cerr << "Ply: list count " << count << " exceeds the count type "
              << plyTypeName(property.countType) << " of " << quoted(property.name) << '\n';
    return false;
  }
  if (propertyIndex_ != 0 && !writeSeparator()) return false;
  if (!writeNumber(property.countType, toNumber(count))) return false;
  listCount_ = count;
  listDone_ = 0;
  listBegun_ = true;
  return true;
}

template <class T>
bool PlyStream::writeListValue(const PlyProperty& property, T value) {
  if (!isCurrentList(property)) return false;
  if (listDone_ >= listCount_) {
    std::cerr << "Ply: writing too many list property values" << '\n';
    return false;
  }
  if (!writeSeparator()) return false;
  if (!writeNumber(property.valueType, toNumber(value))) return false;
  ++listDone_;
  return true;
}

bool PlyStream::discard(uint64_t bytes) {
  char buffer[4096];
  while (bytes > 0) {
    const std::streamsize chunk =
        static_cast<std::streamsize>(std::min<uint64_t>(bytes, sizeof buffer));
    input_->read(buffer, chunk);
    if (input_->gcount() != chunk) return false;
    bytes -= static_cast<uint64_t>(chunk);
  }
  return true;
}

// Skips one value, or a whole list, of the property under the cursor.
bool PlyStream::skipValue(const PlyProperty& property) {
  if (input_ == nullptr) return false;
  if (!property.isList()) {
    Number n;
    if (format_ == PlyAscii) return readNumber(property.type, n);
    return discard(static_cast<uint64_t>(plyTypeSize(property.type)));
  }
  Number n;
  uint64_t count = 0;
  if (!readNumber(property.countType, n) || !fromNumber(n, count)) return false;
  if (format_ == PlyAscii) {
    for (uint64_t i = 0; i < count; ++i)
      if (!readNumber(property.valueType, n)) return false;
    return true;
  }
  // count is below 2^32 and an item at most 8 bytes: no overflow.
  return discard(count * static_cast<uint64_t>(plyTypeSize(property.valueType)));
}

bool PlyStream::skipProperty(const PlyProperty& property) {
  if (format_ < PlyAscii || format_ > PlyBinaryLittleEndian) return false;
  if (!beginProperty(property)) return false;
  if (!skipValue(property)) return false;
  return nextProperty();
}

bool PlyStream::skipAsciiElement(const PlyElement& e) {
  for (uint64_t k = 1; k <= e.count; ++k) {
    propertyIndex_ = 0;
    for (const PlyProperty& p : e.properties) {
      if (!beginProperty(p)) return false;
      if (!skipValue(p)) {
        std::cerr << "Ply: error while skipping property " << quoted(p.name) << " of element "
                  << quoted(e.name) << ' ' << k << '\n';
        return false;
      }
      ++propertyIndex_;
    }
  }
  return true;
}

bool PlyStream::skipBinaryElement(const PlyElement& e) {
  uint64_t size = 0;
  bool fixed = true;
  for (const PlyProperty& p : e.properties) {
    if (p.isList()) fixed = false;
    size += static_cast<uint64_t>(plyTypeSize(p.type));
  }
  if (fixed) {
    propertyIndex_ = e.properties.size();
    // A count from a damaged header may overflow the byte count: such a body cannot exist.
    if (e.count > std::numeric_limits<uint64_t>::max() / size) {
      input_->setstate(std::ios::failbit);
      return false;
    }
    return discard(e.count * size);
  }
  // Stops at the first short read: a count from a damaged header must not keep us looping.
  for (uint64_t k = 0; k < e.count; ++k) {
    propertyIndex_ = 0;
    for (const PlyProperty& p : e.properties) {
      if (!beginProperty(p) || !skipValue(p)) return false;
      ++propertyIndex_;
    }
  }
  return true;
}

bool PlyStream::skipElement(const PlyElement& element) {
  if (element.count == 0) return true;
  if (!beginElement(element)) return false;
  if (input_ == nullptr) return false;
  const bool skipped = format_ == PlyAscii ? skipAsciiElement(element) : skipBinaryElement(element);
  if (!skipped) return false;
  listDone_ = 0;
  listCount_ = 0;
  return finishElement();
}

#define KVT_PLY_INSTANTIATE(T)                                       \
  template bool PlyStream::readValue<T>(const PlyProperty&, T&);     \
  template bool PlyStream::readListCount<T>(const PlyProperty&, T&); \
  template bool PlyStream::readListValue<T>(const PlyProperty&, T&); \
  template bool PlyStream::writeValue<T>(const PlyProperty&, T);     \
  template bool PlyStream::writeListValue<T>(const PlyProperty&, T);

KVT_PLY_INSTANTIATE(char)
KVT_PLY_INSTANTIATE(signed char)
KVT_PLY_INSTANTIATE(unsigned char)
KVT_PLY_INSTANTIATE(short)
KVT_PLY_INSTANTIATE(unsigned short)
KVT_PLY_INSTANTIATE(int)
KVT_PLY_INSTANTIATE(unsigned int)
KVT_PLY_INSTANTIATE(long)
KVT_PLY_INSTANTIATE(unsigned long)
KVT_PLY_INSTANTIATE(long long)
KVT_PLY_INSTANTIATE(unsigned long long)
KVT_PLY_INSTANTIATE(float)
KVT_PLY_INSTANTIATE(double)

#undef KVT_PLY_INSTANTIATE

}  // namespace KVT
