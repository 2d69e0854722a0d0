#include "io/png_encoder.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace spectrova::detail {
namespace {

// zlib's fastest level; the run-length strategy makes it faster still.
constexpr int kLevel = 1;
// Rows per band: about 4 MB of a 6000-pixel-wide 8-bit picture, many bands for
// the threads to share, few enough that the flushes between them cost nothing.
constexpr int kBandRows = 256;
constexpr unsigned char kFilterSub = 1;
constexpr std::size_t kOutputStep = std::size_t{1} << 20;

void store_big_endian(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Writes chunks into a file sized beforehand: length, type, data, then the
// CRC of type and data. (Filling in place, rather than growing a vector,
// also spares gcc 14 at -O3 a false warning about the reallocation.)
class ChunkWriter {
 public:
  explicit ChunkWriter(unsigned char* at) : at_(at) {}

  void write(const char* type, const unsigned char* data, std::size_t size) {
    store_big_endian(at_, static_cast<std::uint32_t>(size));
    std::copy(type, type + 4, at_ + 4);
    if (size > 0) std::copy(data, data + size, at_ + 8);
    const uLong crc = crc32(0L, at_ + 4, static_cast<uInt>(4 + size));
    store_big_endian(at_ + 8 + size, static_cast<std::uint32_t>(crc));
    at_ += 12 + size;
  }

 private:
  unsigned char* at_;
};

// One band of rows, deflated as part of a longer stream.
struct Band {
  std::vector<unsigned char> deflated;
  uLong adler = 0;
  std::size_t filtered_size = 0;
  bool failed = false;
};

// Samples of one row as PNG stores them (RGB, 16-bit big-endian), with the Sub
// filter: each byte less the byte of the pixel before it.
template <typename Sample>
void filter_row(const Sample* row, int width, ChannelOrder order, unsigned char* line) {
  const int first = order == ChannelOrder::bgr ? 2 : 0;
  const int step = order == ChannelOrder::bgr ? -1 : 1;
  line[0] = kFilterSub;
  unsigned char* out = line + 1;
  Sample before[3] = {0, 0, 0};
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      const Sample value = row[3 * x + first + step * c];
      if constexpr (sizeof(Sample) == 1) {
        *out++ = static_cast<unsigned char>(value - before[c]);
      } else {
        *out++ = static_cast<unsigned char>((value >> 8) - (before[c] >> 8));
        *out++ = static_cast<unsigned char>((value & 0xff) - (before[c] & 0xff));
      }
      before[c] = value;
    }
  }
}

template <typename Sample>
void deflate_band(const cv::Mat& pixels, ChannelOrder order, cv::Range rows, bool last,
                  Band& band) {
  std::vector<unsigned char> line(1 + static_cast<std::size_t>(pixels.cols) * 3 * sizeof(Sample));
  z_stream stream{};
  // A raw stream: the zlib header and checksum are the whole picture's.
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
    band.failed = true;
    return;
  }
  // Ended however the band ends, an allocation that throws included.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&stream, deflateEnd);
  band.adler = adler32(0L, Z_NULL, 0);
  std::size_t written = 0;
  int status = Z_OK;
  for (int y = rows.start; y < rows.end && status == Z_OK; ++y) {
    filter_row(pixels.ptr<Sample>(y), pixels.cols, order, line.data());
    band.adler = adler32(band.adler, line.data(), static_cast<uInt>(line.size()));
    band.filtered_size += line.size();
    stream.next_in = line.data();
    stream.avail_in = static_cast<uInt>(line.size());
    const int flush = y + 1 < rows.end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      if (band.deflated.size() - written < kOutputStep / 2) {
        band.deflated.resize(band.deflated.size() + kOutputStep);
      }
      stream.next_out = band.deflated.data() + written;
      stream.avail_out = static_cast<uInt>(band.deflated.size() - written);
      status = deflate(&stream, flush);
      written = band.deflated.size() - stream.avail_out;
    } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    if (status == Z_BUF_ERROR) status = Z_OK;  // nothing left to do for this row
  }
  band.failed = !(status == Z_OK || status == Z_STREAM_END);
  band.deflated.resize(written);
}

}  // namespace

PngChunk icc_profile_chunk(const std::vector<unsigned char>& profile) {
  // The profile's name, its end, the compression method (deflate), the profile.
  const std::string name = "ICC profile";
  const std::size_t start = name.size() + 2;
  const uLong bound = compressBound(static_cast<uLong>(profile.size()));
  PngChunk chunk{{'i', 'C', 'C', 'P'}, {}};
  // libpng reads the chunk's first 81 bytes, then 1,024 at a time, and stops
  // once the profile is whole: when the stream's last bytes (its end-of-block
  // code and checksum) lie in a read beyond the last literal's, it warns
  // "iCCP: extra compressed data". Whether they do depends on where the
  // stream ends, so the highest level whose end lies within one read is taken.
  constexpr std::size_t kFirstRead = 81;
  constexpr std::size_t kRead = 1024;
  constexpr std::size_t kTail = 8;
  for (int level = Z_BEST_COMPRESSION; level >= Z_NO_COMPRESSION; --level) {
    std::vector<unsigned char> data(start + bound);
    std::copy(name.begin(), name.end(), data.begin());
    uLongf size = bound;
    if (compress2(data.data() + start, &size, profile.data(), static_cast<uLong>(profile.size()),
                  level) != Z_OK) {
      throw std::runtime_error("zlib could not compress the picture");
    }
    data.resize(start + size);
    const auto read_of = [&](std::size_t at) {
      return at < kFirstRead ? 0 : 1 + (at - kFirstRead) / kRead;
    };
    const bool one_read = read_of(data.size() - std::min(data.size(), kTail)) ==
                          read_of(data.size() - 1);
    if (chunk.data.empty() || one_read) chunk.data = std::move(data);
    if (one_read) break;
  }
  return chunk;
}

std::vector<unsigned char> encode_png(const cv::Mat& pixels, ChannelOrder order,
                                      const std::vector<PngChunk>& chunks) {
  // Rows are read one at a time at the matrix's own stride, so a region of a
  // larger picture serves, and so does a picture of more than 2^31 samples,
  // which OpenCV never flags as continuous.
  if (pixels.empty() || (pixels.type() != CV_8UC3 && pixels.type() != CV_16UC3)) {
    throw std::invalid_argument("PNG pixels must be CV_8UC3 or CV_16UC3");
  }
  const bool wide = pixels.depth() == CV_16U;
  const int bands = (pixels.rows + kBandRows - 1) / kBandRows;
  std::vector<Band> deflated(static_cast<std::size_t>(bands));
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b) {
      const cv::Range rows(b * kBandRows, std::min(pixels.rows, (b + 1) * kBandRows));
      Band& band = deflated[static_cast<std::size_t>(b)];
      try {
        if (wide) {
          deflate_band<std::uint16_t>(pixels, order, rows, b + 1 == bands, band);
        } else {
          deflate_band<std::uint8_t>(pixels, order, rows, b + 1 == bands, band);
        }
      } catch (const std::bad_alloc&) {  // said below, once every band is done
        band.failed = true;
      }
    }
  });

  for (const Band& band : deflated) {
    if (band.failed) throw std::runtime_error("zlib could not compress the picture");
  }
  // The signature; the header; the chunks; the image data: the zlib header,
  // the bands, the checksum; the end.
  constexpr std::size_t kHeaderSize = 13;
  const unsigned char zlib_header[] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
  std::size_t size = 8 + (12 + kHeaderSize) + (12 + sizeof(zlib_header)) + (12 + 4) + 12;
  for (const PngChunk& chunk : chunks) size += 12 + chunk.data.size();
  for (const Band& band : deflated) size += 12 + band.deflated.size();
  std::vector<unsigned char> png(size);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::copy(signature, signature + 8, png.begin());
  ChunkWriter writer(png.data() + 8);

  unsigned char header[kHeaderSize] = {};
  store_big_endian(header, static_cast<std::uint32_t>(pixels.cols));
  store_big_endian(header + 4, static_cast<std::uint32_t>(pixels.rows));
  header[8] = wide ? 16 : 8;
  header[9] = 2;  // RGB; deflate, adaptive filtering and no interlace are 0
  writer.write("IHDR", header, kHeaderSize);
  for (const PngChunk& chunk : chunks) {
    writer.write(chunk.type.data(), chunk.data.data(), chunk.data.size());
  }
  writer.write("IDAT", zlib_header, sizeof(zlib_header));
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const Band& band : deflated) {
    writer.write("IDAT", band.deflated.data(), band.deflated.size());
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_size));
  }
  unsigned char checksum[4];
  store_big_endian(checksum, static_cast<std::uint32_t>(adler));
  writer.write("IDAT", checksum, sizeof(checksum));
  writer.write("IEND", nullptr, 0);
  return png;
}

}  // namespace spectrova::detail
