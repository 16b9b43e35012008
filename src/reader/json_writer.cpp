#include "reader/json_writer.h"

#include <cstddef>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Tells how many bytes of a valid UTF-8 sequence of two bytes or more start
// at s[i] (no overlong forms, no surrogates, nothing past U+10FFFF);
// returns the length, or 0 when none does.
std::size_t findUtf8Length(std::string_view s, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3;
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  const unsigned char second = static_cast<unsigned char>(s[i + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < 0x80 || c > 0xbf) return 0;
  }
  return length;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      if (std::size_t n = findUtf8Length(bytes, i)) {
        out.append(bytes.substr(i, n));
        i += n;
      } else {
        out += "\\udc";
        out += hexDigits[c >> 4];
        out += hexDigits[c & 15];
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hexDigits[c >> 4];
          out += hexDigits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}
