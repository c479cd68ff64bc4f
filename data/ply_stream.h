#pragma once

// Reads and writes PLY files (a text header of element and property declarations followed by an
// ascii, big-endian or little-endian body) and guides a client through the body in file order.
// The engine gives elements and properties no meaning; clients do.
//
// Reading a body: readHeader; then for each element of elements() in order, either skipElement,
// or per instance beginElement, per property a typed read (readValue), a list (readListCount then
// that many readListValue) or skipProperty, then finishElement. The client finally checks that its
// stream has not failed.
// Writing a body: writeHeader; then per element and instance beginElement, the typed writes in
// property order, endWrittenElement.
//
// Every body operation takes the element or property records held by the stream itself
// (elements() after readHeader or writeHeader), never copies. Diagnostics are single lines that
// begin with "Ply: "; the cursor errors go to the standard output, the others to the error stream.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace KVT {

// Format codes.
enum : int32_t {
  PlyAscii = 0,
  PlyBinaryBigEndian = 1,
  PlyBinaryLittleEndian = 2,
  PlyUnknownFormat = 3,
};

// Type codes; 0 to 7 are the scalar types, in the order of their binary sizes 1, 1, 2, 2, 4, 4,
// 4, 8.
enum : int32_t {
  PlyChar = 0,
  PlyUChar = 1,
  PlyShort = 2,
  PlyUShort = 3,
  PlyInt = 4,
  PlyUInt = 5,
  PlyFloat = 6,
  PlyDouble = 7,
  PlyList = 8,
  PlyUnknownType = 9,
};

// Name lookups: exact, case-sensitive; unknown names give PlyUnknownFormat / PlyUnknownType.
// Types accept their canonical name ("uchar") and their alias ("uint8").
int32_t plyFormatCode(const std::string& name);
int32_t plyTypeCode(const std::string& name);
// Canonical names; "unknown" for a code outside the tables.
std::string plyFormatName(int32_t code);
std::string plyTypeName(int32_t code);
// Size in a binary body of a scalar type, 0 for any other code.
int plyTypeSize(int32_t code);

struct PlyProperty {
  std::string name;
  int32_t type = PlyUnknownType;       // 0 to 8
  int32_t countType = PlyUnknownType;  // a list's count type (PlyUChar, PlyUShort or PlyUInt)
  int32_t valueType = PlyUnknownType;  // a list's item type (0 to 7)

  bool isList() const { return type == PlyList; }
  static PlyProperty scalar(const std::string& name, int32_t type);
  static PlyProperty list(const std::string& name, int32_t countType, int32_t valueType);
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;

  // Appends a property; refuses (with a message) a name the element already has.
  bool addProperty(const PlyProperty& property);
  // The property of that name, or null.
  const PlyProperty* property(const std::string& name) const;
};

class PlyStream {
 public:
  PlyStream();
  PlyStream(const PlyStream&) = delete;
  PlyStream& operator=(const PlyStream&) = delete;

  // Records the host byte order as nativeFormat (PlyUnknownFormat when it cannot be told).
  void setNativeLittleEndian();

  // Parses a header and leaves `in` at the first byte of the body.
  bool readHeader(std::istream& in);
  // Writes a header. `format` is PlyAscii, PlyBinaryBigEndian, PlyBinaryLittleEndian, or
  // PlyUnknownFormat for binary in the host byte order.
  bool writeHeader(std::ostream& out, const std::vector<PlyElement>& elements,
                   const std::vector<std::string>& comments,
                   const std::vector<std::string>& objInfos, int32_t format);
  bool writeHeader(std::ostream& out, const std::vector<PlyElement>& elements, int32_t format);

  int32_t format() const { return format_; }
  int32_t nativeFormat() const { return nativeFormat_; }
  float version() const { return version_; }
  const std::vector<std::string>& comments() const { return comments_; }
  const std::vector<std::string>& objInfos() const { return objInfos_; }
  const std::vector<PlyElement>& elements() const { return elements_; }
  // The stream's own record of that name, or null.
  const PlyElement* element(const std::string& name) const;

  // Cursor.
  uint64_t elementIndex() const { return elementIndex_; }
  uint64_t propertyIndex() const { return propertyIndex_; }
  uint64_t listDone() const { return listDone_; }
  uint64_t listCount() const { return listCount_; }

  // beginElement and finishElement run once per instance: their usual case is inline.
  bool beginElement(const PlyElement& element) {
    if (currentElement() != &element) return moveToElement(element);
    listBegun_ = false;
    propertyIndex_ = 0;
    return true;
  }
  bool beginProperty(const PlyProperty& property);
  bool nextProperty();
  bool finishElement() {
    if (propertyIndex_ >= propertyCount_ && currentElement() != nullptr) return true;
    // An instance that ends with a list read or written whole: the list closes here.
    if (propertyIndex_ + 1 == propertyCount_ && listBegun_ && listDone_ >= listCount_ &&
        properties_[propertyIndex_].isList()) {
      ++propertyIndex_;
      listBegun_ = false;
      return true;
    }
    return finishIncompleteElement();
  }
  bool endWrittenElement();

  // Typed values, converted between the property's PLY type and T (any arithmetic type):
  // integers keep their value when it fits and their low-order bits otherwise; floating values
  // are truncated toward zero, and fail when no integer of the target can hold them.
  template <class T>
  bool readValue(const PlyProperty& property, T& value);
  template <class T>
  bool readListCount(const PlyProperty& property, T& count);
  template <class T>
  bool readListValue(const PlyProperty& property, T& value);
  template <class T>
  bool writeValue(const PlyProperty& property, T value);
  bool writeListCount(const PlyProperty& property, uint64_t count);
  template <class T>
  bool writeListValue(const PlyProperty& property, T value);

  bool skipElement(const PlyElement& element);
  bool skipProperty(const PlyProperty& property);

  // One value in the type-independent form used for conversions.
  struct Number {
    enum Kind { Signed, Unsigned, Floating } kind = Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
  };

 private:
  // The header lines after the first, by keyword; each prints its error and answers false.
  bool readFormatLine(std::istream& tokens, uint64_t number);
  bool readElementLine(std::istream& tokens, uint64_t number);
  bool readPropertyLine(std::istream& tokens, uint64_t number);
  bool readEndHeaderLine(std::istream& tokens);
  void resetCursor();
  bool moveToElement(const PlyElement& element);
  bool finishIncompleteElement();
  // One value of PLY type `type`, converted to or from T as Number would carry it. Inline, and
  // used only inside the engine.
  template <class T>
  inline bool readScalar(int32_t type, T& value);
  template <class T>
  inline bool writeScalar(int32_t type, T value);
  bool writeSeparator();
  bool discard(uint64_t bytes);
  bool skipAsciiElement(const PlyElement& element);
  bool skipBinaryElement(const PlyElement& element);
  bool skipValue(const PlyProperty& property);
  // Called several times per value: kept inline.
  const PlyElement* currentElement() const {
    return elementIndex_ < elements_.size() ? &elements_[elementIndex_] : nullptr;
  }
  const PlyProperty* currentProperty() const {
    return propertyIndex_ < propertyCount_ ? properties_ + propertyIndex_ : nullptr;
  }
  // Caches the properties of the element at elementIndex_ (none past the last element).
  void enterElement();
  // beginProperty and nextProperty with their usual case inline: they run once per value.
  bool enterProperty(const PlyProperty& property) {
    if (currentProperty() != &property) return beginProperty(property);
    listDone_ = 0;
    listCount_ = 0;
    listBegun_ = false;
    return true;
  }
  bool leaveProperty() {
    if (listDone_ < listCount_) return nextProperty();
    ++propertyIndex_;
    listBegun_ = false;
    return true;
  }
  // List items belong to the list begun by its count.
  bool isCurrentList(const PlyProperty& property) const {
    if (currentProperty() == &property && property.isList()) return true;
    printNotCurrentList(property);
    return false;
  }
  void printNotCurrentList(const PlyProperty& property) const;

  int32_t format_;
  int32_t nativeFormat_;
  float version_;
  std::vector<std::string> comments_;
  std::vector<std::string> objInfos_;
  std::vector<PlyElement> elements_;
  std::istream* input_ = nullptr;
  std::ostream* output_ = nullptr;
  uint64_t elementIndex_ = 0;
  uint64_t propertyIndex_ = 0;
  uint64_t listDone_ = 0;
  uint64_t listCount_ = 0;
  bool listBegun_ = false;
  const PlyProperty* properties_ = nullptr;
  uint64_t propertyCount_ = 0;
};

}  // namespace KVT
