// PNG files written by this library itself, their image data compressed on
// several threads.
//
// A PNG's image data is one zlib stream of its filtered rows: each row is a
// filter-type byte, then its samples (16-bit ones big-endian) less those of
// the pixel before it (the Sub filter). zlib's run-length strategy looks back
// one byte only, so a band of rows compresses on its own exactly as it would
// inside the whole stream: the bands are compressed at the same time, each but
// the last ended by a flush to a byte boundary, and joined, their Adler-32
// checksums combined into the stream's. On photographs the Sub filter with the
// run-length strategy compresses better than zlib's fastest level, at the same
// speed, as OpenCV's PNG writer does by default.
//
// The bands have a fixed height, so the bytes written do not depend on the
// number of threads.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "spectrova/lut.hpp"

namespace spectrova::detail {

// A chunk written before the image data: its four-letter type and its data.
struct PngChunk {
  std::array<char, 4> type;
  std::vector<unsigned char> data;
};

// The chunk that embeds an ICC profile: its name, then the profile deflated.
PngChunk icc_profile_chunk(const std::vector<unsigned char>& profile);

// The PNG file of pixels (CV_8UC3 or CV_16UC3, at any row stride, in the
// order given), with chunks placed between its header and its image data.
// Throws std::invalid_argument "PNG pixels must be CV_8UC3 or CV_16UC3",
// std::runtime_error "zlib could not compress the picture" (out of
// memory).
std::vector<unsigned char> encode_png(const cv::Mat& pixels, ChannelOrder order,
                                      const std::vector<PngChunk>& chunks);

}  // namespace spectrova::detail
