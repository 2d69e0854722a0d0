// How each output encoding is named inside a picture file: an ICC profile
// built by LittleCMS, the coding-independent code points of PNG's cICP chunk
// (ITU-T H.273) where the encoding has them, and OpenEXR's chromaticities.
// And the other way: what an input's embedded profile says about its values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "spectrova/lut.hpp"

namespace spectrova::detail {

// Red, green, blue and white as CIE xy, in OpenEXR's order.
using Chromaticities = std::array<float, 8>;

Chromaticities chromaticities(OutputEncoding encoding);

// Whether the encoding's values are proportional to light (OpenEXR holds only those).
bool scene_linear(OutputEncoding encoding);

// A matrix-shaper ICC profile (version 4) of the encoding: its primaries and
// white, adapted to D50 by Bradford, and its transfer curve. ACEScct's curve
// reaches beyond 1; the profile's curve holds its part up to 1 and clips above.
std::vector<unsigned char> icc_profile(OutputEncoding encoding);

// PNG's cICP (primaries, transfer, matrix, full range), where H.273 has codes
// for the encoding that viewers read as its ICC profile does: none for the
// ACES primaries, none for Camera Rec.709 (viewers take BT.709's transfer
// code as a display power of 2.4).
std::optional<std::array<unsigned char, 4>> cicp(OutputEncoding encoding);

// What an embedded ICC profile says of the values it tags.
enum class ProfileColour { camera_like, other_rgb, cmyk, grey, other, unreadable };

struct ProfileVerdict {
  ProfileColour colour = ProfileColour::camera_like;
  std::string description;  // the profile's own description
};

// An sRGB profile, or one with sRGB's primaries (what cameras tag their JPEGs
// with), is camera_like; any other set of primaries is other_rgb.
ProfileVerdict judge_profile(const std::vector<unsigned char>& profile);

}  // namespace spectrova::detail
