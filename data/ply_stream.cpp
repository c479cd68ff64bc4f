/*
 * Reads and writes PLY data, in ascii or either binary byte order, as a sequence of values taken
 * in the order the header declares. A header call must come first: it fills elements_, binds one
 * input or one output and nulls the other. From then on a cursor of element, property and open
 * list checks that the caller names what is due. It compares addresses, so arguments must be
 * objects inside elements_, not copies. Each value passes through Number between the caller's type
 * and the file's type. Failures are returned as false, many with a console message.
 */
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

// Indexed by format code: plyFormatCode returns the position found here and plyFormatName looks it
// up again, so the order must stay that of the format constants.
const char* const kFormatNames[] = {"ascii", "binary_big_endian", "binary_little_endian"};

// One spelling of a type. A type with an alias has two rows with the same code, so uchar and uint8
// cannot be told apart after parsing.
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

// Indexed by type code, with PlyList last. A change of the codes must be matched here and in the
// sizes of plyTypeSize. Headers are written with these names, so a property read as float32 is
// written back as float.
const char* const kCanonicalTypeNames[] = {"char", "uchar", "short",  "ushort", "int",
                                           "uint", "float", "double", "list"};

// A header line longer than this is not a PLY header: it stops a binary file from being read
// into memory as one line.
constexpr size_t kMaxHeaderLine = 64 * 1024;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Relies on the scalar codes being contiguous from PlyChar to PlyDouble, with PlyList outside that
// range.
bool isScalar(int32_t type) { return type >= PlyChar && type <= PlyDouble; }
// A count has at most 32 bits and no sign, so it stays below 2^32. skipValue depends on that bound
// when it multiplies a count by an item size.
bool isCountType(int32_t type) { return type == PlyUChar || type == PlyUShort || type == PlyUInt; }

// End means that nothing was left to read; a last line without a line feed is still Ok.
enum class LineResult { Ok, End, TooLong };

// One line up to a line feed (not included); the last line counts even without one.
LineResult readLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (!in.good() || buffer == nullptr) return LineResult::End;
  for (;;) {
    // sbumpc gives bytes as 0 to 255, so a 0xFF byte is not mistaken for the end of the file.
    // Taking one character at a time also stops right behind the line feed, so after end_header
    // the stream stands on the first byte of the body.
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // The buffer is read directly, so the stream state has to be set by hand. As with
      // std::getline, failbit is added only when no character was read.
      in.setstate(std::ios::eofbit);
      if (line.empty()) {
        in.setstate(std::ios::failbit);
        return LineResult::End;
      }
      return LineResult::Ok;
    }
    if (c == '\n') return LineResult::Ok;
    // Tested after the line feed, so a line of exactly 65536 characters still passes and one more
    // character makes it TooLong.
    if (line.size() >= kMaxHeaderLine) return LineResult::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

// The text of a comment or obj_info line: everything after the keyword and one separating
// character; the carriage return of a CRLF line end is not part of it.
std::string textAfterKeyword(const std::string& line, const std::string& keyword) {
  // For "comment by hand" the keyword ends at 7 and the text starts at 8, giving "by hand";
  // further spaces would belong to the text. A bare "comment" puts start past the end of the line,
  // where substr would throw, hence the size test.
  const size_t start = line.find(keyword) + keyword.size() + 1;
  std::string text = start < line.size() ? line.substr(start) : std::string();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Conversions between client values and numbers.

template <class T>
PlyStream::Number toNumber(T value) {
  // The kind tells which of d, i and u holds the value. Integers keep 64-bit members of their own
  // because a double represents them exactly only up to 2^53.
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
        // Casting a finite double beyond the range of T is undefined, so it becomes an infinity of
        // the same sign: 1e39 stored as float gives +infinity. NaN and infinities fail the
        // isfinite test and are cast directly.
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
    // Integer sources never fail here: 300 becomes 44 in a uint8_t and -1 becomes 255. A caller
    // that needs a range check must make it beforehand, as writeListCount does.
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
        // 2^63 is exact as a double while the largest int64_t is not, so the upper bound is
        // strict. After truncation 3.9 gives 3 and -1.5 gives -1, which a uint8_t then holds as
        // 255.
        constexpr double two63 = 9223372036854775808.0;
        if (t >= -two63 && t < two63) {
          value = static_cast<T>(static_cast<int64_t>(t));
          return true;
        }
        // The upper half of the unsigned range: 1e19 does not fit int64_t but fits uint64_t. From
        // 2^64 on, below -2^63 and for both infinities the conversion fails.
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

// The get and put areas of any stream buffer. A value that lies whole in the area is copied
// without the virtual sgetn/sputn and the stream sentry, which cost more than the value itself.
// (A pointer to a protected member may be formed through a derived class and used on any buffer.)
struct BufferAreas : std::streambuf {
  static char* get(std::streambuf& b) { return (b.*&BufferAreas::gptr)(); }
  static char* getEnd(std::streambuf& b) { return (b.*&BufferAreas::egptr)(); }
  static void getBump(std::streambuf& b, int n) { (b.*&BufferAreas::gbump)(n); }
  static char* put(std::streambuf& b) { return (b.*&BufferAreas::pptr)(); }
  static char* putEnd(std::streambuf& b) { return (b.*&BufferAreas::epptr)(); }
  static void putBump(std::streambuf& b, int n) { (b.*&BufferAreas::pbump)(n); }
};

// What is not whole in the buffer's area goes through the buffer's virtual functions.
[[gnu::noinline]] bool readSlowly(std::istream& in, unsigned char* bytes, size_t size) {
  // sgetn first takes what is left in the area and then refills it, so a value that straddles two
  // buffer loads is put together correctly.
  if (in.rdbuf()->sgetn(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size)) ==
      static_cast<std::streamsize>(size))
    return true;
  // A short read sets the same bits as istream::read would, so the stream tests false for later
  // reads.
  in.setstate(std::ios::eofbit | std::ios::failbit);
  return false;
}

// Handles a put area that is full, too small or absent. A short write sets badbit, which makes the
// next writeBinary fail at once.
[[gnu::noinline]] bool writeSlowly(std::ostream& out, const unsigned char* bytes, size_t size) {
  if (out.rdbuf()->sputn(reinterpret_cast<const char*>(bytes),
                         static_cast<std::streamsize>(size)) == static_cast<std::streamsize>(size))
    return true;
  out.setstate(std::ios::badbit);
  return false;
}

// Reads sizeof(T) bytes and reverses them if the file's byte order is not the machine's. It leaves
// gcount untouched, so only code that calls read itself, such as discard, may consult it.
template <class T>
[[gnu::always_inline]] inline bool readBinary(std::istream& in, bool reverse, T& value) {
  // A stream without a buffer has badbit set, so this test also guards the dereference of rdbuf
  // below.
  if (!in) return false;
  std::streambuf& buffer = *in.rdbuf();
  unsigned char bytes[sizeof(T)];
  const char* next = BufferAreas::get(buffer);
  // An unbuffered stream has null area pointers, whose difference is 0, and so takes the slow
  // path.
  if (BufferAreas::getEnd(buffer) - next >= static_cast<ptrdiff_t>(sizeof(T))) {
    std::memcpy(bytes, next, sizeof(T));
    BufferAreas::getBump(buffer, static_cast<int>(sizeof(T)));
  } else if (!readSlowly(in, bytes, sizeof(T))) {
    return false;
  }
  // The swap is done on raw bytes, before they become a T, so no float or double ever holds a
  // value in the wrong byte order.
  if (reverse) std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return true;
}

// The mirror of readBinary: bytes are put into file order first and then go out by one of the two
// paths, so both write the same thing.
template <class T>
[[gnu::always_inline]] inline bool writeBinary(std::ostream& out, bool reverse, T value) {
  if (!out) return false;
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (reverse) std::reverse(bytes, bytes + sizeof(T));
  std::streambuf& buffer = *out.rdbuf();
  char* next = BufferAreas::put(buffer);
  if (BufferAreas::putEnd(buffer) - next >= static_cast<ptrdiff_t>(sizeof(T))) {
    std::memcpy(next, bytes, sizeof(T));
    BufferAreas::putBump(buffer, static_cast<int>(sizeof(T)));
    return true;
  }
  return writeSlowly(out, bytes, sizeof(T));
}

// Ascii text of the in-memory counterpart of a PLY type.
template <class T>
bool readAscii(std::istream& in, T& value) {
  // Extraction into a char type would take one character, so "65" would yield the digit 6 as a
  // character. The value is read as a wider integer and its range checked here; for the other
  // types the extraction itself refuses values out of range.
  if constexpr (std::is_same_v<T, int8_t>) {
    int v;
    if (!(in >> v) || v < -128 || v > 127) return false;
    value = static_cast<int8_t>(v);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    unsigned v;
    // Extraction into an unsigned type wraps a minus sign, so "-1" arrives as the largest unsigned
    // value and the test against 255 rejects it.
    if (!(in >> v) || v > 255) return false;
    value = static_cast<uint8_t>(v);
  } else {
    if (!(in >> value)) return false;
  }
  return true;
}

// 8-bit types are widened to int, as they would otherwise come out as characters: 65 would be
// written as "A". Floating values use the precision currently set on the stream.
template <class T>
bool writeAscii(std::ostream& out, T value) {
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>)
    out << static_cast<int>(value);
  else
    out << value;
  return static_cast<bool>(out);
}

// One value of the PLY type whose in-memory counterpart is P, converted to or from T. The
// conversion goes through Number and folds away once inlined; the binary forms are inlined into
// the per-type switches, where most of the time of a binary body goes.
template <class P, class T>
[[gnu::always_inline]] inline bool readBinaryAs(std::istream& in, bool reverse, T& value) {
  // The size of P, not of T, decides how far the stream advances. If the conversion then fails,
  // the bytes have already been consumed.
  P raw;
  return readBinary(in, reverse, raw) && fromNumber(toNumber(raw), value);
}

// The conversion comes first, so a value the file type cannot take, such as NaN for an int
// property, fails before a byte is written.
template <class P, class T>
[[gnu::always_inline]] inline bool writeBinaryAs(std::ostream& out, bool reverse, T value) {
  P raw;
  return fromNumber(toNumber(value), raw) && writeBinary(out, reverse, raw);
}

template <class P, class T>
bool readAsciiAs(std::istream& in, T& value) {
  P raw;
  return readAscii(in, raw) && fromNumber(toNumber(raw), value);
}

template <class P, class T>
bool writeAsciiAs(std::ostream& out, T value) {
  P raw;
  return fromNumber(toNumber(value), raw) && writeAscii(out, raw);
}

// Runs `call` with the in-memory counterpart of the scalar type code `type`.
#define KVT_PLY_DISPATCH(type, call) \
  switch (type) {                    \
    case PlyChar:                    \
      return call(int8_t);           \
    case PlyUChar:                   \
      return call(uint8_t);          \
    case PlyShort:                   \
      return call(int16_t);          \
    case PlyUShort:                  \
      return call(uint16_t);         \
    case PlyInt:                     \
      return call(int32_t);          \
    case PlyUInt:                    \
      return call(uint32_t);         \
    case PlyFloat:                   \
      return call(float);            \
    case PlyDouble:                  \
      return call(double);           \
    default:                         \
      return false;                  \
  }

template <class T>
bool readAsciiScalar(std::istream& in, int32_t type, T& value) {
// The macro argument P is the type in the file; the caller's type T is deduced from value. Each
// case of the dispatch returns, so nothing may follow it.
#define KVT_PLY_READ(P) readAsciiAs<P>(in, value)
  KVT_PLY_DISPATCH(type, KVT_PLY_READ)
#undef KVT_PLY_READ
}

template <class T>
bool writeAsciiScalar(std::ostream& out, int32_t type, T value) {
#define KVT_PLY_WRITE(P) writeAsciiAs<P>(out, value)
  KVT_PLY_DISPATCH(type, KVT_PLY_WRITE)
#undef KVT_PLY_WRITE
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

// Cursor messages, kept out of line so that the per-value paths stay small. `current` null means
// the cursor has passed the instance's last property.
[[gnu::noinline]] void printWrongProperty(const PlyProperty& asked, const PlyProperty* current) {
  if (current != nullptr)
    std::cout << "Ply: reading/writing wrong property: " << quoted(asked.name) << " instead of "
              << quoted(current->name) << std::endl;
  else
    std::cout << "Ply: reading/writing wrong property: " << quoted(asked.name)
              << " after the last property of the element" << std::endl;
}

[[gnu::noinline]] void printIncompleteList(const PlyProperty& list) {
  std::cout << "Ply: reading/writing incomplete " << quoted(list.name) << " list property"
            << std::endl;
}

[[gnu::noinline]] void printTooManyListValues(const char* doing) {
  std::cerr << "Ply: " << doing << " too many list property values" << '\n';
}

// Stands for the missing property in the message of a list item read past the instance's end.
const PlyProperty kNoProperty;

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
  // Bytes per value in a binary body, indexed by type code. PlyList gives 0, since the size of a
  // list depends on its count.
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

// Names must be unique within an element because lookup is by name; a duplicate leaves the element
// unchanged. Adding may move the vector, so pointers obtained earlier from property() must be
// fetched again.
bool PlyElement::addProperty(const PlyProperty& p) {
  if (property(p.name) != nullptr) {
    std::cerr << "Ply: element " << quoted(name) << " already a property " << quoted(p.name)
              << '\n';
    return false;
  }
  properties.push_back(p);
  return true;
}

// The result points into properties and is null for an unknown name. Taken from an element of the
// stream, it is the object the cursor expects.
const PlyProperty* PlyElement::property(const std::string& propertyName) const {
  for (const PlyProperty& p : properties)
    if (p.name == propertyName) return &p;
  return nullptr;
}

PlyStream::PlyStream() : format_(PlyUnknownFormat), nativeFormat_(PlyUnknownFormat), version_(0) {
  setNativeLittleEndian();
}

void PlyStream::setNativeLittleEndian() {
  // The first byte in memory tells the byte order: 0x0102 is stored as 02 01 on a little-endian
  // machine and as 01 02 on a big-endian one.
  const uint16_t probe = 0x0102;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  nativeFormat_ = first == 0x02   ? PlyBinaryLittleEndian
                  : first == 0x01 ? PlyBinaryBigEndian
                                  : PlyUnknownFormat;
}

// Puts the cursor on the first property of the first element with no list open. It has to run
// whenever elements_ has been refilled, because enterElement caches a pointer into it.
void PlyStream::resetCursor() {
  elementIndex_ = 0;
  propertyIndex_ = 0;
  enterElement();
  listDone_ = 0;
  listCount_ = 0;
  listBegun_ = false;
}

// The pointer refers to the stream's own copy, which is what the cursor compares with; the next
// header call invalidates it.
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
  // The cached property pointer still refers to the elements just cleared, so the cursor is reset
  // before anything can fail and return.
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
    // Splitting at whitespace also drops the carriage return of a CRLF line. A blank line has no
    // token and is refused.
    std::istringstream tokens(line);
    tokens.imbue(std::locale::classic());
    std::string keyword;
    if (!(tokens >> keyword)) {
      std::cerr << "Ply: can't extract first token on line " << number << '\n';
      return false;
    }
    std::string extra;
    // The first line must be the word ply, which rejects other files at once. Extra words here and
    // after end_header only cause a message, while on the format and element lines they are
    // errors.
    if (number == 1) {
      if (keyword != "ply") {
        std::cerr << "Ply: invalid first line in header" << '\n';
        return false;
      }
      if (tokens >> extra) std::cerr << "Ply: skipping garbage in header" << '\n';
      continue;
    }
    if (keyword == "end_header") return readEndHeaderLine(tokens);
    bool read = true;
    if (keyword == "format") {
      read = readFormatLine(tokens, number);
    } else if (keyword == "comment") {
      comments_.push_back(textAfterKeyword(line, keyword));
    } else if (keyword == "obj_info") {
      objInfos_.push_back(textAfterKeyword(line, keyword));
    } else if (keyword == "element") {
      read = readElementLine(tokens, number);
    } else if (keyword == "property") {
      read = readPropertyLine(tokens, number);
    } else {
      std::cerr << "Ply: unsupported token " << quoted(keyword) << " on line " << number << '\n';
      read = false;
    }
    if (!read) return false;
  }
}

// Makes the checks that need the whole header. Only the last element is tested for properties
// here, as readElementLine has tested each earlier one when the next began.
bool PlyStream::readEndHeaderLine(std::istream& tokens) {
  std::string extra;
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
  // A second reset is needed: at the first one elements_ was empty, so the cursor had no element
  // and no properties to point to.
  resetCursor();
  return true;
}

bool PlyStream::readFormatLine(std::istream& tokens, uint64_t number) {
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
  // Without a known machine byte order it cannot be decided whether to swap, so only ascii is
  // accepted.
  if (code != PlyAscii && nativeFormat_ == PlyUnknownFormat) {
    std::cerr << "Ply: unknown native format" << '\n';
    return false;
  }
  float version;
  if (!(tokens >> version)) {
    std::cerr << "Ply: can't extract version token on line 2" << '\n';
    return false;
  }
  std::string extra;
  if (tokens >> extra) {
    std::cerr << "Ply: unexpected token " << quoted(extra) << " on line 2" << '\n';
    return false;
  }
  // 1.0 is exact in a float, so plain comparison works, and "1" is accepted like "1.0".
  if (version != 1.0f) {
    std::cerr << "Ply: unsupported version on line 2" << '\n';
    return false;
  }
  // Stored only after every check on the line has passed.
  format_ = code;
  version_ = version;
  return true;
}

bool PlyStream::readElementLine(std::istream& tokens, uint64_t number) {
  // The next element line closes the previous element, so this is the place to see that it
  // declared a property.
  if (!elements_.empty() && elements_.back().properties.empty()) {
    std::cerr << "Ply: element " << quoted(elements_.back().name) << " has no property" << '\n';
    return false;
  }
  PlyElement e;
  if (!(tokens >> e.name)) {
    std::cerr << "Ply: can't extract name token on line " << number << '\n';
    return false;
  }
  // element() finds the first match by name, so a second element of that name could not be
  // reached.
  if (element(e.name) != nullptr) {
    std::cerr << "Ply: already specified element on line " << number << '\n';
    return false;
  }
  // A negative count is not a count (the standard extraction would wrap it).
  if (!(tokens >> std::ws) || tokens.peek() == '-' || !(tokens >> e.count)) {
    std::cerr << "Ply: can't extract count token on line " << number << '\n';
    return false;
  }
  std::string extra;
  if (tokens >> extra) {
    std::cout << "Ply: unexpected token " << quoted(extra) << " on line " << number << std::endl;
    return false;
  }
  elements_.push_back(e);
  return true;
}

bool PlyStream::readPropertyLine(std::istream& tokens, uint64_t number) {
  if (elements_.empty()) {
    std::cerr << "Ply: property specified w/o element on line " << number << '\n';
    return false;
  }
  // The tokens come in file order: "property list uchar int idx" gives type list, count type
  // uchar, value type int and name idx. A scalar has just its type and its name.
  PlyProperty p;
  if (!readTypeToken(tokens, "type", number, p.type)) return false;
  if (p.type == PlyList) {
    if (!readTypeToken(tokens, "count type", number, p.countType)) return false;
    // Signed and floating types are refused as counts, so a negative or fractional count cannot
    // occur in the body.
    if (!isCountType(p.countType)) {
      std::cerr << "Ply: invalid count type (" << plyTypeName(p.countType) << ") on line " << number
                << '\n';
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
  // A property belongs to the element declared last, so the order of the header lines carries
  // meaning.
  PlyElement& last = elements_.back();
  if (last.property(p.name) != nullptr) {
    std::cerr << "Ply: element " << quoted(last.name) << " already has a property "
              << quoted(p.name) << number << '\n';
    return false;
  }
  last.properties.push_back(p);
  return true;
}

bool PlyStream::writeHeader(std::ostream& out, const std::vector<PlyElement>& elements,
                            int32_t format) {
  return writeHeader(out, elements, {}, {}, format);
}

bool PlyStream::writeHeader(std::ostream& out, const std::vector<PlyElement>& elements,
                            const std::vector<std::string>& comments,
                            const std::vector<std::string>& objInfos, int32_t format) {
  // An unknown format stands for the machine's own byte order, which needs no swapping. If that is
  // unknown too, the value passes the range test below and gets a message of its own.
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
  // All checks come before the first assignment or output, so a refused header leaves both this
  // object and the output untouched.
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

  // Another locale could write a decimal comma or group the digits of a count, as in 1,000, which
  // readHeader would not parse.
  if (!(out.getloc() == std::locale::classic())) out.imbue(std::locale::classic());
  // The stream keeps a copy, and the cursor accepts only that copy's elements and properties.
  // After this call the caller must fetch them through element(), not use the vector it passed in.
  elements_ = elements;
  comments_ = comments;
  objInfos_ = objInfos;
  format_ = format;
  version_ = 1.0f;
  output_ = &out;
  input_ = nullptr;
  resetCursor();

  // The version is split into digits because streaming the float 1.0 would print just "1"; here
  // whole is 1 and tenth is 0, giving "1.0".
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

// Caches the address and number of the current element's properties for quick cursor checks. Past
// the last element they become null and 0. The address goes stale if elements_ changes, so the
// cursor must be reset after that.
void PlyStream::enterElement() {
  const PlyElement* e = currentElement();
  properties_ = e != nullptr ? e->properties.data() : nullptr;
  propertyCount_ = e != nullptr ? e->properties.size() : 0;
}

// Advances to the next element that has instances and checks that it is the one asked for. With
// vertex 3, edge 0 and face 5, leaving vertex goes straight to face. On a mismatch the cursor has
// already moved.
bool PlyStream::moveToElement(const PlyElement& element) {
  listBegun_ = false;
  do {
    ++elementIndex_;
  } while (elementIndex_ < elements_.size() && elements_[elementIndex_].count == 0);
  // Keeps the index at the end when this is called again after the last element, instead of
  // letting it grow.
  if (elementIndex_ >= elements_.size()) elementIndex_ = elements_.size();
  enterElement();
  if (elementIndex_ >= elements_.size()) {
    std::cout << "Ply: no more element to read/write" << std::endl;
    return false;
  }
  // Compares addresses: an equal copy of the element is still the wrong element.
  if (&elements_[elementIndex_] != &element) {
    std::cout << "Ply: reading/writing wrong element: " << quoted(element.name) << " instead of "
              << quoted(elements_[elementIndex_].name) << std::endl;
    return false;
  }
  propertyIndex_ = 0;
  return true;
}

// Makes sure the property asked for is the one due, then clears the list state for it. After the
// last item of a list the cursor still rests on the list, so asking for the property behind it
// first moves the cursor on.
bool PlyStream::beginProperty(const PlyProperty& property) {
  const PlyProperty* current = currentProperty();
  // Only a list whose count was read or written closes lazily; an untouched one is a mismatch.
  if (current != nullptr && current != &property && current->isList() && listBegun_) {
    // Fails if items are missing: with a count of 3 and two items done, the next property is
    // refused.
    if (!nextProperty()) return false;
    current = currentProperty();
  }
  if (current != &property) {
    printWrongProperty(property, current);
    return false;
  }
  listDone_ = 0;
  listCount_ = 0;
  listBegun_ = false;
  return true;
}

void PlyStream::printNotCurrentList(const PlyProperty& property) const {
  // Substitutes kNoProperty for null, so the message names what was expected in the same form as
  // for any other mismatch.
  const PlyProperty* current = currentProperty();
  printWrongProperty(property, current != nullptr ? current : &kNoProperty);
}

bool PlyStream::nextProperty() {
  const PlyProperty* current = currentProperty();
  // An empty list passes, as 0 items of 0 are done. So does a list whose count was never handled,
  // which is why the callers that close a list test listBegun_ first.
  if (current != nullptr && current->isList() && listDone_ < listCount_) {
    printIncompleteList(*current);
    return false;
  }
  ++propertyIndex_;
  listBegun_ = false;
  return true;
}

// Decides whether an instance may end where the cursor stands. It may if the cursor is past the
// last property, or on a last list whose items are all done. With a scalar and then a list,
// closing the list moves the index from 1 to 2, the number of properties.
bool PlyStream::finishIncompleteElement() {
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
  // Ascii puts one instance on each line; binary has no separator at all. endl also flushes, so a
  // failing output shows up at this instance.
  if (format_ == PlyAscii) {
    *output_ << std::endl;
    if (!*output_) {
      std::cerr << "Ply: I/O error" << '\n';
      return false;
    }
  }
  return finishElement();
}

// Picks the text or binary path and then the file type. A code that is not scalar, PlyList
// included, gives false without consuming input.
template <class T>
[[gnu::always_inline]] inline bool PlyStream::readScalar(int32_t type, T& value) {
  if (input_ == nullptr) return false;
  std::istream& in = *input_;
  if (format_ == PlyAscii) return readAsciiScalar(in, type, value);
  if (format_ != PlyBinaryBigEndian && format_ != PlyBinaryLittleEndian) return false;
  // Both sides are binary codes here, so being different means the opposite byte order.
  const bool reverse = format_ != nativeFormat_;
#define KVT_PLY_READ(P) readBinaryAs<P>(in, reverse, value)
  KVT_PLY_DISPATCH(type, KVT_PLY_READ)
#undef KVT_PLY_READ
}

template <class T>
[[gnu::always_inline]] inline bool PlyStream::writeScalar(int32_t type, T value) {
  if (output_ == nullptr) return false;
  std::ostream& out = *output_;
  if (format_ == PlyAscii) return writeAsciiScalar(out, type, value);
  if (format_ != PlyBinaryBigEndian && format_ != PlyBinaryLittleEndian) return false;
  const bool reverse = format_ != nativeFormat_;
#define KVT_PLY_WRITE(P) writeBinaryAs<P>(out, reverse, value)
  KVT_PLY_DISPATCH(type, KVT_PLY_WRITE)
#undef KVT_PLY_WRITE
}

#undef KVT_PLY_DISPATCH

// The space goes before a value, not after it, so lines have no trailing blank. Binary formats
// need none.
bool PlyStream::writeSeparator() {
  if (format_ != PlyAscii) return true;
  *output_ << ' ';
  if (!*output_) {
    std::cerr << "Ply: I/O error" << '\n';
    return false;
  }
  return true;
}

// The cursor moves on only after the value was read and converted. A list property fails, since
// PlyList is not a scalar type; lists go through readListCount and readListValue.
template <class T>
bool PlyStream::readValue(const PlyProperty& property, T& value) {
  if (!enterProperty(property)) return false;
  if (!readScalar(property.type, value)) return false;
  return leaveProperty();
}

// Opens a list: after this the caller reads its items one at a time with readListValue. The cursor
// stays on the list, even when the count is 0.
template <class T>
bool PlyStream::readListCount(const PlyProperty& property, T& count) {
  if (!enterProperty(property)) return false;
  // Count types are unsigned integers: the 64-bit count holds the value exactly.
  uint64_t items = 0;
  if (!readScalar(property.countType, items) || !fromNumber(toNumber(items), count)) return false;
  // Taken from items, not from the caller's count, which may be narrower: 300 read into an
  // unsigned char gives 44, but the cursor still expects 300 items.
  listCount_ = items;
  listDone_ = 0;
  listBegun_ = true;
  return true;
}

// Needs the list to be open and counts the items done. The last item does not close the list; the
// next property or the end of the instance does.
template <class T>
bool PlyStream::readListValue(const PlyProperty& property, T& value) {
  if (!isCurrentList(property)) return false;
  if (listDone_ >= listCount_) {
    printTooManyListValues("reading");
    return false;
  }
  if (!readScalar(property.valueType, value)) return false;
  ++listDone_;
  return true;
}

template <class T>
bool PlyStream::writeValue(const PlyProperty& property, T value) {
  if (!enterProperty(property)) return false;
  if (output_ == nullptr) return false;
  // The first property starts the line and so gets no space before it.
  if (propertyIndex_ != 0 && format_ == PlyAscii && !writeSeparator()) return false;
  if (!writeScalar(property.type, value)) return false;
  return leaveProperty();
}

// Opens a list for writing. The count is fixed here, before the items: exactly that many
// writeListValue calls must follow, or the list cannot be closed.
bool PlyStream::writeListCount(const PlyProperty& property, uint64_t count) {
  if (!enterProperty(property)) return false;
  if (output_ == nullptr || !property.isList()) return false;
  // A count the count type cannot hold would make the file unreadable.
  const uint64_t limit = property.countType == PlyUChar    ? 0xFFu
                         : property.countType == PlyUShort ? 0xFFFFu
                                                           : 0xFFFFFFFFu;
  // writeScalar would keep only the low-order bits: 256 as uchar would be stored as 0 and the
  // items behind it read as other values. The test comes before the separator, so a refusal writes
  // nothing.
  if (count > limit) {
    std::cerr << "Ply: list count " << count << " exceeds the count type "
              << plyTypeName(property.countType) << " of " << quoted(property.name) << '\n';
    return false;
  }
  if (propertyIndex_ != 0 && format_ == PlyAscii && !writeSeparator()) return false;
  if (!writeScalar(property.countType, count)) return false;
  listCount_ = count;
  listDone_ = 0;
  listBegun_ = true;
  return true;
}

template <class T>
bool PlyStream::writeListValue(const PlyProperty& property, T value) {
  if (!isCurrentList(property)) return false;
  if (listDone_ >= listCount_) {
    printTooManyListValues("writing");
    return false;
  }
  // No test for the first property is needed, as the list's count already stands before each item.
  if (format_ == PlyAscii && !writeSeparator()) return false;
  if (!writeScalar(property.valueType, value)) return false;
  ++listDone_;
  return true;
}

// Reads the bytes instead of seeking, which also works on input that cannot seek and notices a
// body that ends too early. 10000 bytes go in chunks of 4096, 4096 and 1808.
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
  // A double takes any value of any type: only the extraction can fail.
  double ignored;
  // Ascii values differ in width and must be parsed to find their end; a binary scalar is passed
  // over by its size alone.
  if (!property.isList()) {
    if (format_ == PlyAscii) return readScalar(property.type, ignored);
    return discard(static_cast<uint64_t>(plyTypeSize(property.type)));
  }
  // The count has to be read even when skipping, since it alone tells how long the list is. A
  // count of 3 with int items means 12 more bytes.
  uint64_t count = 0;
  if (!readScalar(property.countType, count)) return false;
  if (format_ == PlyAscii) {
    for (uint64_t i = 0; i < count; ++i)
      if (!readScalar(property.valueType, ignored)) return false;
    return true;
  }
  // count is below 2^32 and an item at most 8 bytes: no overflow.
  return discard(count * static_cast<uint64_t>(plyTypeSize(property.valueType)));
}

bool PlyStream::skipProperty(const PlyProperty& property) {
  if (format_ < PlyAscii || format_ > PlyBinaryLittleEndian) return false;
  if (!beginProperty(property)) return false;
  if (!skipValue(property)) return false;
  // beginProperty set both list counters to 0 and skipValue leaves them so, which is why a skipped
  // list counts as complete here.
  return nextProperty();
}

// Passes over every instance value by value. k starts at 1 because it is printed as the instance
// number.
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
      // Moves the cursor directly, as a skipped list has no items to account for. After the last
      // instance it stands behind the last property, as a finished instance requires.
      ++propertyIndex_;
    }
  }
  return true;
}

// Without lists all instances have the same size, so the element is dropped in one piece: three
// floats and three uchars make 15 bytes, so 1000 instances make 15000. With a list each instance
// must be walked, because its length depends on its counts.
bool PlyStream::skipBinaryElement(const PlyElement& e) {
  uint64_t size = 0;
  bool fixed = true;
  for (const PlyProperty& p : e.properties) {
    if (p.isList()) fixed = false;
    // A list adds 0, so size is meaningful only while fixed stays true.
    size += static_cast<uint64_t>(plyTypeSize(p.type));
  }
  if (fixed) {
    // Places the cursor behind the last property, as walking through the instances would have
    // done.
    propertyIndex_ = e.properties.size();
    // A count from a damaged header may overflow the byte count: such a body cannot exist.
    if (size != 0 && e.count > std::numeric_limits<uint64_t>::max() / size) {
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

// Passes over all instances of an element the caller does not need, leaving the cursor ready for
// the next one. Needed because the body has no index: unwanted data must still be consumed.
bool PlyStream::skipElement(const PlyElement& element) {
  // An empty element has no data, and moveToElement steps over such elements itself, so the cursor
  // must not be moved for it.
  if (element.count == 0) return true;
  if (!beginElement(element)) return false;
  if (input_ == nullptr) return false;
  const bool skipped = format_ == PlyAscii ? skipAsciiElement(element) : skipBinaryElement(element);
  if (!skipped) return false;
  // No list is open after skipping; the counters are cleared before the element is closed.
  listDone_ = 0;
  listCount_ = 0;
  return finishElement();
}

// The template bodies are in this file, so other files can link only against the types
// instantiated below. A further value type needs a line of its own.
#define KVT_PLY_INSTANTIATE(T)                                       \
  template bool PlyStream::readValue<T>(const PlyProperty&, T&);     \
  template bool PlyStream::readListCount<T>(const PlyProperty&, T&); \
  template bool PlyStream::readListValue<T>(const PlyProperty&, T&); \
  template bool PlyStream::writeValue<T>(const PlyProperty&, T);     \
  template bool PlyStream::writeListValue<T>(const PlyProperty&, T);

// char, signed char and unsigned char are three distinct types, and so are long and long long even
// where their sizes agree. Listing them all covers the fixed-width integer names on any of the
// usual platforms.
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
