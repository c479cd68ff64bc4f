/*
 * Converts between wide and narrow text and supplies small helpers for reading and writing names.
 * Decoding tries strict readings in turn, and an exception from one only leads to the next. The
 * helpers work byte by byte, which leaves UTF-8 intact because its multi-byte sequences contain no
 * ASCII bytes.
 */
#include "core/text.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/generator.hpp>
#include <boost/locale/info.hpp>

namespace KVT {

namespace conv = boost::locale::conv;

namespace {

// Character set of the user's default locale, looked up once.
const std::string& userCharset() {
  static const std::string charset = []() -> std::string {
    try {
      boost::locale::generator generator;
      const std::locale locale = generator("");
      return std::use_facet<boost::locale::info>(locale).encoding();
    } catch (...) {
      return "UTF-8";
    }
  }();
  return charset;
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
  try {
    return conv::utf_to_utf<char>(text, conv::skip);
  } catch (...) {
    return {};
  }
}

std::wstring toWide(const std::string& text) {
  try {
    // With `stop` an invalid sequence throws, which is what passes the text to the next attempt;
    // `skip` would drop bytes and count as success.
    return conv::utf_to_utf<wchar_t>(text, conv::stop);
  } catch (...) {
  }
  try {
    return conv::to_utf<wchar_t>(text, userCharset(), conv::stop);
  } catch (...) {
  }
  try {
    // ISO-8859-1 gives every byte a character, so invalid input cannot make this attempt fail.
    return conv::to_utf<wchar_t>(text, "ISO-8859-1", conv::stop);
  } catch (...) {
  }
  try {
    return conv::utf_to_utf<wchar_t>(text, conv::skip);
  } catch (...) {
    return {};
  }
}

std::string asciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool readQuoted(std::istream& in, std::string& text) {
  std::string skipped;
  if (!std::getline(in, skipped, '"')) return false;
  // Without an opening quote the first getline can still succeed by reaching the end of the
  // stream; this one then fails.
  if (!std::getline(in, text, '"')) return false;
  // The stream ended before the closing quote: an unterminated name, not a name.
  if (in.eof()) {
    // getline counts text cut off by the end as success, so the failure is set by hand. A closing
    // quote as the very last character does not set eof.
    in.setstate(std::ios::failbit);
    return false;
  }
  return true;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace KVT
