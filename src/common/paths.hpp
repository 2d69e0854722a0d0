// Checks on file paths handed to the library, and the bounded reading of the
// text files it reads whole (references, calibrations).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace spectrova::detail {

// The operating system reads a path only up to its first NUL character, so a
// path holding one would name another file than the caller's.
// Throws std::invalid_argument "Path contains a NUL character.".
void require_valid_path(const std::string& path);

// A reader that opens a FIFO waits for a writer, and one that reads a device
// such as /dev/zero never reaches an end: only regular files (or links to
// them) are read. Checked without opening, so nothing blocks.
// Throws std::runtime_error "Cannot open: " + path when there is nothing to
// stat, "Not a regular file: " + path otherwise.
void require_regular_file(const std::string& path);

// The bytes of the regular file at path, inflated as they are read when
// inflate is true and the file is gzip-compressed (a file that is not is read
// as it is, as zlib reads it); std::nullopt when there are more than largest
// bytes (after inflating): reading stops a buffer's length past largest, so a
// small file that inflates to gigabytes costs no more than that.
// The file is opened without blocking and checked after opening, so a FIFO or
// a device put in its place in between is refused all the same.
// Throws what require_regular_file throws, std::runtime_error "Cannot read: "
// + path for a failed read or a damaged gzip stream.
std::optional<std::string> read_bounded(const std::string& path, std::size_t largest,
                                        bool inflate = false);

}  // namespace spectrova::detail
