// Limits on the photographs read, apart from the reader itself so that what
// does not read pictures can state them without loading OpenImageIO.
#pragma once

#include <cstdint>

namespace spectrova::detail {

// The most pixels (width times height) of a photograph read unless the caller
// says otherwise: a gigapixel takes 6 GB as 16-bit RGB, and more than any
// camera makes.
constexpr std::int64_t kDefaultMaxPixels = 1'000'000'000;

}  // namespace spectrova::detail
