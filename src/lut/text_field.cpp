/*
 * Checks the free text that LUT and profile files carry, and converts it to UTF-16 for LittleCMS.
 * Both start from the same strict UTF-8 decoder, which yields code points or rejects the bytes.
 * check_text_field tests the encoding first, then quotes and line breaks on quoted lines, then
 * control characters, and last the length in code points. check_title is the public form, always
 * for a quoted line.
 */
#include "lut/text_field.hpp"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "spectrova/lut.hpp"

namespace spectrova::detail {

namespace {

// The code points of UTF-8 text, or false for bytes that are not UTF-8: a
// lead byte that starts nothing, a sequence cut short, an overlong form, a
// surrogate or a value beyond U+10FFFF.
bool decode_utf8(const std::string& text, std::vector<std::uint32_t>& points) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx
    // is 3 and 11110xxx is 4. A continuation byte or 0xF8 and above gives 0, which is rejected.
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // These are the smallest values each length may encode, and a lower value is an overlong form:
    // the bytes C0 80 decode to 0 and are refused.
    constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    points.push_back(code);
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool control(std::uint32_t code) {
  // This covers the C0 controls, DEL, the C1 controls, and the two noncharacters U+FFFE and
  // U+FFFF.
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF;
}

std::string code_point_name(std::uint32_t code) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return name;
}

std::vector<std::uint32_t> code_points(const std::string& text, const std::string& name) {
  std::vector<std::uint32_t> points;
  if (!decode_utf8(text, points)) throw std::invalid_argument(name + " must be UTF-8");
  return points;
}

}  // namespace

void check_text_field(const std::string& text, const std::string& name, bool quoted_line) {
  const std::vector<std::uint32_t> points = code_points(text, name);
  // Searching bytes is enough here, because in valid UTF-8 the ASCII quote, CR and LF never occur
  // inside a multi-byte sequence. Running this test first means a line break in a quoted text gets
  // this message rather than the control-character one.
  if (quoted_line && text.find_first_of("\"\r\n") != std::string::npos) {
    throw std::invalid_argument(name + " must not contain a double quote or a line break");
  }
  for (const std::uint32_t code : points) {
    if (control(code)) {
      throw std::invalid_argument(name + " must not contain the control character " +
                                  code_point_name(code));
    }
  }
  // The limit counts code points, not bytes: 1024 three-byte characters pass at 3072 bytes.
  if (points.size() > kMaxTextLength) {
    throw std::invalid_argument(name + " must be at most " + std::to_string(kMaxTextLength) +
                                " characters, not " + std::to_string(points.size()));
  }
}

std::wstring utf16_units(const std::string& text) {
  std::wstring units;
  // The text is decoded again rather than trusted, so bytes that are not UTF-8 throw under the
  // name "text".
  for (const std::uint32_t code : code_points(text, "text")) {
    if (code < 0x10000) {
      units.push_back(static_cast<wchar_t>(code));
    } else {
      // Worked example: U+1F600 less 0x10000 is 0xF600, which gives the units 0xD800 + 0x3D =
      // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      const std::uint32_t above = code - 0x10000;
      units.push_back(static_cast<wchar_t>(0xD800 + (above >> 10)));
      units.push_back(static_cast<wchar_t>(0xDC00 + (above & 0x3FF)));
    }
  }
  return units;
}

}  // namespace spectrova::detail

namespace spectrova {

void check_title(const std::string& title, const std::string& name) {
  detail::check_text_field(title, name, true);
}

}  // namespace spectrova
