// Checks on file paths handed to the library.
#pragma once

#include <string>

namespace spectrova::detail {

// The operating system reads a path only up to its first NUL character, so a
// path holding one would name another file than the caller's.
// Throws std::invalid_argument "Path contains a NUL character.".
void require_valid_path(const std::string& path);

}  // namespace spectrova::detail
