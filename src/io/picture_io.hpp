// One reader and one writer of photographs, on OpenImageIO. A picture is its
// pixels and what the file says about them (OpenImageIO's ImageSpec: EXIF,
// XMP, GPS, ICC profile, orientation); the reader turns the pixels as the
// orientation says, once, and the writer carries the input's metadata into the
// output with the orientation reset to 1, the software named, and the output's
// encoding stated in the format's own way (see colour_tags.hpp).
//
//   Picture picture = read_picture("shot.jpg");        // BGR, turned upright
//   ...                                                // calibrated RGB in rgb
//   std::vector<unsigned char> png = encode_picture(
//       "shot.png", rgb, {OutputEncoding::srgb_display, 8}, picture.metadata, "spectrova 0.1.0");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <opencv2/core.hpp>

#include "io/picture_limits.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::detail {

struct PictureMetadata {
  OIIO::ParamValueList attributes;  // as OpenImageIO names them

  int orientation() const;
  // The embedded ICC profile; empty when there is none.
  std::vector<unsigned char> icc_profile() const;
  // Whether the file stores ink amounts (OpenImageIO hands such files back as RGB).
  bool cmyk() const;
  // Why the embedded profile says the values are not a camera's RGB (another
  // RGB space, greyscale, ...), or "" when it says nothing against it.
  std::string foreign_colour() const;
};

struct Picture {
  cv::Mat pixels;             // upright; BGR, BGRA or grey; CV_8U, CV_16U or CV_32F
  std::string stored_type;    // the samples as stored: uint8, uint16, float16, float32, ...
  std::string format;         // OpenImageIO's name of the format: png, jpeg, tiff, openexr, ...
  PictureMetadata metadata;
};

// Reads the picture at path; its header is checked before any pixel is decoded.
// Throws std::runtime_error "Cannot open: " + path, "Not a regular file: " +
// path (see require_regular_file), "cannot be read as an image" (and
// OpenImageIO's reason); std::invalid_argument, for a picture that is read
// but not taken: "is W x H pixels, more than the limit of N", "holds N
// images; one photograph per file is needed" (an OpenEXR file of several
// parts, say; a TIFF's reduced copies are subimages too, and are left to the
// caller), "is an OpenEXR file of T samples; half or float samples are
// needed" (integer channels, which would be read as fractions of 2^32).
// With floats_at_16_bits, float samples (OpenEXR's half or float) come back
// as 16-bit levels, CV_16U: clipped to [0, 1] (NaN to 0), times 65535 and
// rounded half to even; half samples are turned into levels where they were
// read, so no float copy of the picture is made (stored_type still names the
// float type).
Picture read_picture(const std::string& path, std::int64_t max_pixels = kDefaultMaxPixels,
                     bool floats_at_16_bits = false);

// The metadata alone (of a raw file, say); empty when OpenImageIO cannot read it.
// Throws what require_regular_file throws.
PictureMetadata read_picture_metadata(const std::string& path);

struct PictureOptions {
  OutputEncoding encoding = OutputEncoding::srgb_display;
  int bit_depth = 8;  // 8 or 16 (integers), 32 (float); OpenEXR: 16 half, 32 float
};

// Throws std::invalid_argument when the file named by path (its extension)
// cannot hold the options: "the output must be a PNG, TIFF, OpenEXR or JPEG
// file", "OpenEXR holds scene-linear values: ...", "JPEG holds 8-bit display
// values: ...", "... 32-bit float output must be a TIFF or OpenEXR file".
void check_picture_options(const std::string& path, const PictureOptions& options);

// Encodes rgb (CV_8UC3, CV_16UC3 or CV_32FC3, in the channel order given) in
// the format path's extension names and returns the file's bytes, for the
// caller to write and check. A TIFF, which OpenImageIO 2.4 cannot write to
// memory, is written at path instead, and nothing is returned.
// A JPEG holds each metadata block (EXIF, XMP, IPTC, the comment) in one
// segment of at most 65,533 bytes: the attributes that make one longer are
// left out, the largest first, and a sentence saying so is added to notes
// ("a JPEG holds at most 65533 bytes of EXIF, the photograph's take 100240:
// left out Exif:UserComment").
// Throws what check_picture_options throws, std::invalid_argument "JPEG holds
// at most 65500 pixels a side, not W x H", std::runtime_error "Failed while
// writing file: " + path for a TIFF that cannot be written.
std::vector<unsigned char> encode_picture(const std::string& path, const cv::Mat& rgb,
                                          const PictureOptions& options,
                                          const PictureMetadata& metadata,
                                          const std::string& software,
                                          ChannelOrder order = ChannelOrder::rgb,
                                          std::vector<std::string>* notes = nullptr);

}  // namespace spectrova::detail
