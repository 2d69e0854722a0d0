// The text a LUT or profile file carries besides its numbers: the .cube
// TITLE line, the CLF process list's name, the OpenColorIO config's name and
// description, the ICC profile's description and copyright. Each is checked,
// before any work, against what every one of those files and their readers
// can carry:
//   UTF-8               the ICC tags store UTF-16, the others UTF-8
//   no control character (U+0000 to U+001F, U+007F to U+009F) and neither
//                       U+FFFE nor U+FFFF: XML (CLF) cannot hold them, a NUL
//                       would cut the ICC text, a line break would end the
//                       cube's TITLE line
//   no double quote     where the text stands between double quotes with no
//                       escape (the cube's TITLE)
//   at most kMaxTextLength characters: OpenColorIO refuses a CLF whose name
//                       is about 5,000 bytes long
#pragma once

#include <cstddef>
#include <string>

namespace spectrova::detail {

constexpr std::size_t kMaxTextLength = 1024;

// Throws std::invalid_argument, naming the text by name:
//   name + " must be UTF-8"
//   name + " must not contain a double quote or a line break" (a text on a
//          quoted line: a cube's TITLE)
//   name + " must not contain the control character U+001B" (the character;
//          a line break too, for a text not on a quoted line)
//   name + " must be at most 1024 characters, not " + its length
void check_text_field(const std::string& text, const std::string& name, bool quoted_line);

// The text (checked UTF-8) as UTF-16 code units, one per wchar_t, a character
// beyond U+FFFF as its two surrogates: what LittleCMS stores of each wchar_t
// in a text tag is its low 16 bits.
std::wstring utf16_units(const std::string& text);

}  // namespace spectrova::detail
