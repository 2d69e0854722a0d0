#include "io/picture_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/tiffutils.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "common/levels.hpp"
#include "common/paths.hpp"
#include "common/strips.hpp"
#include "io/colour_tags.hpp"
#include "io/png_encoder.hpp"

namespace spectrova::detail {

namespace {

// Rows handed to OpenImageIO at a time when their channels are reordered first.
constexpr int kWriteStripRows = 64;
// OpenEXR half pixels are made here, a band of about this many pixels at a
// time, in whole blocks of PIZ's 32 rows: OpenImageIO would convert them on
// the calling thread alone, and OpenEXR compresses the blocks of a band on its
// own threads.
constexpr int kExrBandPixels = 1 << 20;
constexpr int kPizBlockRows = 32;
// Compressed TIFF strips of 64 rows: readers decode a strip at a time, and
// deflate has enough rows to find repeats; 4 is deflate's fast end.
constexpr int kTiffRowsPerStrip = 64;
constexpr int kTiffZipLevel = 4;
constexpr int kJpegQuality = 95;
// Subimages counted before a file is called one of "over" that many.
constexpr int kMostImagesCounted = 64;
constexpr int kJpegMaxSide = 65500;  // libjpeg's JPEG_MAX_DIMENSION
// EXIF's way of saying a date is unknown: blanks, the colons kept.
constexpr const char* kUnknownDate = "    :  :     :  :  ";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The format an output's extension names, or "" for none we write.
std::string output_format(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const std::string extension = lower(path.substr(dot + 1));
  if (extension == "png") return "png";
  if (extension == "tif" || extension == "tiff") return "tiff";
  if (extension == "exr") return "openexr";
  if (extension == "jpg" || extension == "jpeg") return "jpeg";
  return "";
}

std::string type_name(OIIO::TypeDesc type) {
  switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
      return "uint8";
    case OIIO::TypeDesc::UINT16:
      return "uint16";
    case OIIO::TypeDesc::UINT32:
      return "uint32";
    case OIIO::TypeDesc::HALF:
      return "float16";
    case OIIO::TypeDesc::FLOAT:
      return "float32";
    case OIIO::TypeDesc::DOUBLE:
      return "float64";
    default:
      return type.c_str();
  }
}

// Pixels stored with an EXIF/TIFF orientation, as they are to be seen: 2, 4,
// 5 and 7 mirror, 3 turns by 180 degrees, 6 clockwise, 8 anticlockwise.
cv::Mat upright(const cv::Mat& stored, int orientation) {
  cv::Mat shown;
  switch (orientation) {
    case 2:
      cv::flip(stored, shown, 1);
      return shown;
    case 3:
      cv::rotate(stored, shown, cv::ROTATE_180);
      return shown;
    case 4:
      cv::flip(stored, shown, 0);
      return shown;
    case 5:
      cv::transpose(stored, shown);
      return shown;
    case 6:
      cv::rotate(stored, shown, cv::ROTATE_90_CLOCKWISE);
      return shown;
    case 7:
      cv::transpose(stored, shown);
      cv::rotate(shown, shown, cv::ROTATE_180);
      return shown;
    case 8:
      cv::rotate(stored, shown, cv::ROTATE_90_COUNTERCLOCKWISE);
      return shown;
    default:
      return stored;
  }
}

// Red and blue swapped where they lie, strips of rows on OpenCV's threads
// (cv::cvtColor, given one picture as source and destination, copies it first).
template <typename Sample>
void swap_red_blue(cv::Mat& pixels) {
  const int channels = pixels.channels();
  for_each_strip(pixels.rows, pixels.cols, [&](cv::Range rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      Sample* pixel = pixels.ptr<Sample>(y);
      for (int x = 0; x < pixels.cols; ++x, pixel += channels) std::swap(pixel[0], pixel[2]);
    }
  });
}

cv::Mat bgr_order(cv::Mat rgb) {
  if (rgb.channels() == 3 || rgb.channels() == 4) {
    if (rgb.depth() == CV_8U) {
      swap_red_blue<std::uint8_t>(rgb);
    } else if (rgb.depth() == CV_16U) {
      swap_red_blue<std::uint16_t>(rgb);
    } else {
      swap_red_blue<float>(rgb);
    }
    return rgb;
  }
  if (rgb.channels() < 3) return rgb;
  cv::Mat bgr(rgb.size(), CV_MAKETYPE(rgb.depth(), 3));
  const int from_to[] = {0, 2, 1, 1, 2, 0};
  cv::mixChannels(&rgb, 1, &bgr, 1, from_to, 3);
  return bgr;
}

// Attributes that describe how the input was stored, or that the output
// states afresh, rather than the photograph: never carried over.
bool carried_over(const std::string& name) {
  static const std::array<const char*, 13> kPrefixes = {
      "oiio:", "tiff:", "jpeg:", "png:", "openexr:", "exr:", "smpte:", "thumbnail_",
      "ICCProfile", "planarconfig", "compression", "Exif:PixelXDimension",
      "Exif:PixelYDimension"};
  for (const char* prefix : kPrefixes) {
    if (name.rfind(prefix, 0) == 0) return false;
  }
  static const std::array<const char*, 5> kNames = {"Orientation", "Software", "Exif:ColorSpace",
                                                    "chromaticities", "colorInteropID"};
  return std::find(kNames.begin(), kNames.end(), name) == kNames.end();
}

// OpenEXR's attributes hold integers alone or as the vectors V2i and V3i:
// OpenImageIO leaves any other integer array out of the file (byte blobs such
// as maker notes, GPS:VersionID's four numbers), with a message on the
// console, so those are not handed to it.
bool in_openexr(const OIIO::ParamValue& value) {
  const OIIO::TypeDesc type = value.type();
  const bool integer = type.basetype >= OIIO::TypeDesc::UINT8 &&
                       type.basetype <= OIIO::TypeDesc::INT64;
  if (!integer || type.arraylen == 0) return true;
  return type.basetype == OIIO::TypeDesc::INT32 && (type.arraylen == 2 || type.arraylen == 3);
}

// PNG is written by the library's own writer (io/png_encoder.hpp):
// OpenImageIO's compresses on one thread, without zlib's run-length strategy,
// keeps EXIF as loose text chunks, which EXIF readers ignore, and has no cICP.
// The chunks that say what the picture holds and where it comes from:
std::vector<PngChunk> png_chunks(const OIIO::ImageSpec& header, OutputEncoding encoding) {
  std::vector<PngChunk> chunks;
  if (const auto code = cicp(encoding)) {
    chunks.push_back({{'c', 'I', 'C', 'P'}, {code->begin(), code->end()}});
  }
  const std::vector<unsigned char> profile = icc_profile(encoding);
  if (!profile.empty()) chunks.push_back(icc_profile_chunk(profile));
  std::vector<char> exif;
  // Little-endian: OpenImageIO 2.4 writes a big-endian block's header wrongly.
  OIIO::encode_exif(header, exif, OIIO::endian::little);
  chunks.push_back({{'e', 'X', 'I', 'f'}, {exif.begin(), exif.end()}});
  // XMP's place in PNG: an uncompressed iTXt chunk of this keyword, with
  // empty language and translated keyword.
  const std::string xmp = OIIO::encode_xmp(header, false);
  if (!xmp.empty()) {
    const std::string keyword = "XML:com.adobe.xmp";
    PngChunk text{{'i', 'T', 'X', 't'}, {keyword.begin(), keyword.end()}};
    text.data.insert(text.data.end(), {0, 0, 0, 0, 0});
    text.data.insert(text.data.end(), xmp.begin(), xmp.end());
    chunks.push_back(std::move(text));
  }
  return chunks;
}

// A JPEG keeps each metadata block in one marker segment, of at most 65,533
// bytes after its length; libjpeg, handed a longer one, ends the process. Each
// block OpenImageIO writes, with what it puts before the block's own bytes:
struct JpegSegment {
  const char* name;
  std::size_t prefix;
  std::size_t (*size)(const OIIO::ImageSpec&);
};

constexpr std::size_t kJpegSegmentBytes = 65533;

std::size_t exif_bytes(const OIIO::ImageSpec& header) {
  std::vector<char> block;
  OIIO::encode_exif(header, block);
  return block.size();
}

std::size_t xmp_bytes(const OIIO::ImageSpec& header) {
  return OIIO::encode_xmp(header, true).size();
}

std::size_t iptc_bytes(const OIIO::ImageSpec& header) {
  std::vector<char> block;
  OIIO::encode_iptc_iim(header, block);
  return block.size();
}

std::size_t comment_bytes(const OIIO::ImageSpec& header) {
  return header.get_string_attribute("ImageDescription").size() + 1;
}

// "Exif\0\0"; XMP's namespace and its end; "Photoshop 3.0\0" and the
// resource's header; the comment's ending NUL is counted in its size.
constexpr std::array<JpegSegment, 4> kJpegSegments = {{{"EXIF", 6, exif_bytes},
                                                        {"XMP", 29, xmp_bytes},
                                                        {"IPTC", 26, iptc_bytes},
                                                        {"comment", 0, comment_bytes}}};

// Leaves out of header the attributes that make a JPEG segment too long, the
// largest first, until every segment fits; says what was left out, and why,
// in notes.
void fit_jpeg_segments(OIIO::ImageSpec& header, std::vector<std::string>& notes) {
  for (const JpegSegment& segment : kJpegSegments) {
    std::size_t size = segment.prefix + segment.size(header);
    if (size <= kJpegSegmentBytes) continue;
    const std::size_t whole = size;
    // What each attribute adds to the segment on its own.
    const OIIO::ImageSpec bare;
    const std::size_t empty = segment.size(bare);
    std::vector<std::pair<std::size_t, std::string>> costs;
    for (const OIIO::ParamValue& value : header.extra_attribs) {
      OIIO::ImageSpec alone;
      alone.extra_attribs.push_back(value);
      costs.emplace_back(segment.size(alone) - std::min(empty, segment.size(alone)),
                         value.name().string());
    }
    std::stable_sort(costs.begin(), costs.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string dropped;
    for (const auto& [cost, name] : costs) {
      if (size <= kJpegSegmentBytes || cost == 0) break;
      header.erase_attribute(name);
      dropped += (dropped.empty() ? "" : ", ") + name;
      size = segment.prefix + segment.size(header);
    }
    if (size > kJpegSegmentBytes) {
      throw std::runtime_error("the photograph's " + std::string(segment.name) +
                               " metadata cannot fit a JPEG");
    }
    notes.push_back("a JPEG holds at most " + std::to_string(kJpegSegmentBytes) + " bytes of " +
                    segment.name + ", the photograph's take " + std::to_string(whole) +
                    ": left out " + dropped);
  }
}

// OpenImageIO's TIFF writer leaves out EXIF's ISO (PhotographicSensitivity,
// which libtiff sets as a counted array) that PNG, JPEG and OpenEXR carry: it
// is added to the written file's EXIF directory through libtiff, which writes
// the directory and the first one anew at the end of the file.
bool add_tiff_sensitivity(const std::string& path, const OIIO::ImageSpec& header) {
  const OIIO::ParamValue* iso = header.find_attribute("Exif:PhotographicSensitivity");
  if (iso == nullptr) return true;
  const int value = iso->get_int(0);
  if (value <= 0 || value > 65535) return true;  // not an ISO EXIF's tag can hold
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r+"), TIFFClose);
  if (!tiff) return false;
  std::uint64_t exif = 0;
  const bool read = TIFFGetField(tiff.get(), TIFFTAG_EXIFIFD, &exif)
                        ? TIFFReadEXIFDirectory(tiff.get(), exif) != 0
                        : TIFFCreateEXIFDirectory(tiff.get()) == 0;
  const std::uint16_t sensitivity = static_cast<std::uint16_t>(value);
  std::uint64_t written = 0;
  return read && TIFFSetField(tiff.get(), EXIFTAG_ISOSPEEDRATINGS, 1, &sensitivity) &&
         TIFFWriteCustomDirectory(tiff.get(), &written) && TIFFSetDirectory(tiff.get(), 0) &&
         TIFFSetField(tiff.get(), TIFFTAG_EXIFIFD, written) && TIFFRewriteDirectory(tiff.get());
}

// Half samples (their bits, in a CV_16U matrix) turned into 16-bit levels
// where they lie, through a table of every half's level; strips of rows on
// OpenCV's threads.
void half_to_levels(cv::Mat& halves) {
  std::vector<std::uint16_t> bits(std::size_t{1} << 16);
  std::iota(bits.begin(), bits.end(), std::uint16_t{0});
  std::vector<float> values(bits.size());
  OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, bits.data(), OIIO::TypeDesc::FLOAT,
                             values.data(), static_cast<int>(values.size()));
  std::vector<std::uint16_t> levels(bits.size());
  std::transform(values.begin(), values.end(), levels.begin(), level_of<std::uint16_t>);
  const int samples = halves.cols * halves.channels();
  for_each_strip(halves.rows, halves.cols, [&](cv::Range rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      std::uint16_t* sample = halves.ptr<std::uint16_t>(y);
      for (int x = 0; x < samples; ++x) sample[x] = levels[sample[x]];
    }
  });
}

// Float samples as 16-bit levels, in one pass over strips of rows.
cv::Mat float_to_levels(const cv::Mat& floats) {
  cv::Mat levels(floats.size(), CV_MAKETYPE(CV_16U, floats.channels()));
  const int samples = floats.cols * floats.channels();
  for_each_strip(floats.rows, floats.cols, [&](cv::Range rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const float* value = floats.ptr<float>(y);
      std::uint16_t* level = levels.ptr<std::uint16_t>(y);
      for (int x = 0; x < samples; ++x) level[x] = level_of<std::uint16_t>(value[x]);
    }
  });
  return levels;
}

// Writes float pixels to an OpenEXR file of half samples, in bands of rows
// turned into RGB halves on OpenCV's threads.
bool write_exr_halves(OIIO::ImageOutput& out, const cv::Mat& pixels, ChannelOrder order) {
  const int band_rows = std::max(1, kExrBandPixels / pixels.cols / kPizBlockRows) * kPizBlockRows;
  cv::Mat band(std::min(band_rows, pixels.rows), pixels.cols, CV_16FC3);
  for (int y = 0; y < pixels.rows; y += band_rows) {
    const int end = std::min(pixels.rows, y + band_rows);
    const cv::Mat rows = pixels.rowRange(y, end);
    for_each_strip(end - y, pixels.cols, [&](cv::Range strip) {
      cv::Mat target = band.rowRange(strip);
      if (order == ChannelOrder::rgb) {
        rows.rowRange(strip).convertTo(target, CV_16F);
        return;
      }
      cv::Mat rgb;
      cv::cvtColor(rows.rowRange(strip), rgb, cv::COLOR_BGR2RGB);
      rgb.convertTo(target, CV_16F);
    });
    if (!out.write_scanlines(y, end, 0, OIIO::TypeDesc::HALF, band.data)) return false;
  }
  return true;
}

OIIO::TypeDesc stored_type(const std::string& format, int bit_depth) {
  if (bit_depth == 8) return OIIO::TypeDesc::UINT8;
  if (format == "openexr") return bit_depth == 16 ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::FLOAT;
  return bit_depth == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
}

}  // namespace

int PictureMetadata::orientation() const {
  const OIIO::ParamValue* value = attributes.find_pv("Orientation");
  return value ? value->get_int(1) : 1;
}

std::vector<unsigned char> PictureMetadata::icc_profile() const {
  const OIIO::ParamValue* value = attributes.find_pv("ICCProfile");
  if (value == nullptr || value->type().basetype != OIIO::TypeDesc::UINT8) return {};
  const auto* bytes = static_cast<const unsigned char*>(value->data());
  return {bytes, bytes + value->datasize()};
}

bool PictureMetadata::cmyk() const {
  for (const char* name : {"jpeg:ColorSpace", "tiff:ColorSpace"}) {
    const OIIO::ParamValue* value = attributes.find_pv(name);
    if (value && value->get_string() == "CMYK") return true;
  }
  const std::vector<unsigned char> profile = icc_profile();
  return !profile.empty() && judge_profile(profile).colour == ProfileColour::cmyk;
}

std::string PictureMetadata::foreign_colour() const {
  const std::vector<unsigned char> profile = icc_profile();
  if (profile.empty()) return "";
  const ProfileVerdict verdict = judge_profile(profile);
  const std::string named = "its embedded ICC profile (\"" + verdict.description + "\")";
  switch (verdict.colour) {
    case ProfileColour::other_rgb:
      return named + " has other primaries than sRGB: its values are in another RGB space";
    case ProfileColour::grey:
      return named + " is for greyscale values";
    case ProfileColour::cmyk:
      return named + " is for CMYK inks";
    case ProfileColour::other:
      return named + " is not for RGB values";
    case ProfileColour::camera_like:
    case ProfileColour::unreadable:
      break;
  }
  return "";
}

Picture read_picture(const std::string& path, std::int64_t max_pixels, bool floats_at_16_bits) {
  require_regular_file(path);
  // Colour values as stored: OpenImageIO would otherwise multiply them by an
  // unassociated alpha.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
  if (!in) throw std::runtime_error("cannot be read as an image (" + OIIO::geterror() + ")");
  const OIIO::ImageSpec header = in->spec();
  Picture picture;
  picture.stored_type = type_name(header.format);
  picture.format = in->format_name();
  const bool integer =
      header.format == OIIO::TypeDesc::UINT8 || header.format == OIIO::TypeDesc::UINT16;
  // Half samples held as levels are read as they are stored, two bytes each,
  // into the levels' own matrix.
  const auto half = [](OIIO::TypeDesc type) { return type == OIIO::TypeDesc::HALF; };
  const bool half_levels =
      floats_at_16_bits && half(header.format) &&
      std::all_of(header.channelformats.begin(), header.channelformats.end(), half);
  const OIIO::TypeDesc read_as = integer       ? header.format
                                 : half_levels ? OIIO::TypeDesc(OIIO::TypeDesc::HALF)
                                               : OIIO::TypeDesc(OIIO::TypeDesc::FLOAT);
  const int depth = header.format == OIIO::TypeDesc::UINT8    ? CV_8U
                    : header.format == OIIO::TypeDesc::UINT16 ? CV_16U
                    : half_levels                             ? CV_16U
                                                              : CV_32F;
  if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0 || header.depth > 1) {
    throw std::runtime_error("cannot be read as an image (not a flat picture)");
  }
  if (std::int64_t{header.width} * header.height > max_pixels) {
    throw std::invalid_argument("is " + std::to_string(header.width) + " x " +
                                std::to_string(header.height) +
                                " pixels, more than the limit of " + std::to_string(max_pixels));
  }
  if (picture.format != "tiff") {
    int images = 1;
    while (images <= kMostImagesCounted && in->seek_subimage(images, 0)) ++images;
    in->geterror();  // the failed seek's complaint is no fault of the file
    OIIO::geterror();
    if (images > 1) {
      const std::string over = images > kMostImagesCounted ? "over " : "";
      throw std::invalid_argument("holds " + over +
                                  std::to_string(std::min(images, kMostImagesCounted)) +
                                  " images; one photograph per file is needed");
    }
  }
  if (picture.format == "openexr") {
    std::vector<OIIO::TypeDesc> formats = header.channelformats;
    formats.push_back(header.format);
    for (const OIIO::TypeDesc& format : formats) {
      if (!format.is_floating_point()) {
        throw std::invalid_argument("is an OpenEXR file of " + type_name(format) +
                                    " samples; half or float samples are needed");
      }
    }
  }
  cv::Mat stored(header.height, header.width, CV_MAKETYPE(depth, header.nchannels));
  // A damaged strip is reported as an error while the read still succeeds.
  if (!in->read_image(0, 0, 0, header.nchannels, read_as, stored.data) || in->has_error()) {
    throw std::runtime_error("cannot be read as an image (" + in->geterror() + ")");
  }
  if (half_levels) {
    half_to_levels(stored);
  } else if (floats_at_16_bits && !integer) {
    stored = float_to_levels(stored);
  }
  picture.metadata.attributes = header.extra_attribs;
  picture.pixels = bgr_order(upright(stored, picture.metadata.orientation()));
  return picture;
}

PictureMetadata read_picture_metadata(const std::string& path) {
  require_regular_file(path);
  PictureMetadata metadata;
  if (std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path)) {
    metadata.attributes = in->spec().extra_attribs;
  } else {
    OIIO::geterror();  // cleared, so that it is not reported against another file
  }
  return metadata;
}

void check_picture_options(const std::string& path, const PictureOptions& options) {
  const std::string format = output_format(path);
  const std::string linear = output_encoding_name(OutputEncoding::scene_linear_srgb);
  if (format.empty()) {
    throw std::invalid_argument("the output must be a PNG, TIFF, OpenEXR or JPEG file");
  }
  if (options.bit_depth != 8 && options.bit_depth != 16 && options.bit_depth != 32) {
    throw std::invalid_argument("the output bit depth must be 8, 16 or 32, not " +
                                std::to_string(options.bit_depth));
  }
  if (format == "openexr") {
    if (!scene_linear(options.encoding)) {
      throw std::invalid_argument("OpenEXR holds scene-linear values: use the encoding " +
                                  linear + " or " + output_encoding_name(OutputEncoding::acescg));
    }
    if (options.bit_depth == 8) {
      throw std::invalid_argument("OpenEXR holds half (16-bit) or float (32-bit) values");
    }
  } else if (format == "jpeg") {
    if (options.encoding != OutputEncoding::srgb_display &&
        options.encoding != OutputEncoding::rec709_display) {
      throw std::invalid_argument(
          "JPEG holds display values: use the encoding " +
          output_encoding_name(OutputEncoding::srgb_display) + " or " +
          output_encoding_name(OutputEncoding::rec709_display));
    }
    if (options.bit_depth != 8) throw std::invalid_argument("JPEG holds 8-bit values only");
  } else if (format == "png" && options.bit_depth == 32) {
    throw std::invalid_argument("32-bit float output must be a TIFF or OpenEXR file");
  }
}

std::vector<unsigned char> encode_picture(const std::string& path, const cv::Mat& rgb,
                                          const PictureOptions& options,
                                          const PictureMetadata& metadata,
                                          const std::string& software, ChannelOrder order,
                                          std::vector<std::string>* notes) {
  require_valid_path(path);
  std::vector<std::string> ignored_notes;
  check_picture_options(path, options);
  const std::string format = output_format(path);
  const int depth = format == "openexr" || options.bit_depth == 32 ? CV_32F
                    : options.bit_depth == 16                       ? CV_16U
                                                                    : CV_8U;
  if (rgb.type() != CV_MAKETYPE(depth, 3) || rgb.empty()) {
    throw std::invalid_argument("the pixels must be RGB of " +
                                std::string(depth == CV_32F   ? "float32"
                                            : depth == CV_16U ? "uint16"
                                                              : "uint8") +
                                " for this output");
  }
  // libjpeg ends the process, rather than failing, on a larger picture.
  if (format == "jpeg" && std::max(rgb.cols, rgb.rows) > kJpegMaxSide) {
    throw std::invalid_argument("JPEG holds at most " + std::to_string(kJpegMaxSide) +
                                " pixels a side, not " + std::to_string(rgb.cols) + " x " +
                                std::to_string(rgb.rows));
  }
  // Read at its own row stride: a picture of more than 2^31 samples is never
  // flagged continuous by OpenCV, and a copy of it would double the memory.
  const cv::Mat& pixels = rgb;

  OIIO::ImageSpec header(pixels.cols, pixels.rows, 3, stored_type(format, options.bit_depth));
  for (const OIIO::ParamValue& value : metadata.attributes) {
    if (carried_over(value.name().string()) && !(format == "openexr" && !in_openexr(value))) {
      header.extra_attribs.push_back(value);
    }
  }
  header.attribute("Orientation", 1);
  header.attribute("Software", software);
  // EXIF knows sRGB (1) and "uncalibrated" (65535), which the ICC profile then says.
  header.attribute("Exif:ColorSpace", options.encoding == OutputEncoding::srgb_display ? 1 : 65535);

  if (format == "png") return encode_png(pixels, order, png_chunks(header, options.encoding));
  if (format == "tiff") {
    header.attribute("compression", "zip");
    header.attribute("tiff:zipquality", kTiffZipLevel);
    header.attribute("tiff:RowsPerStrip", kTiffRowsPerStrip);
  } else if (format == "openexr") {
    // PIZ, OpenEXR's lossless wavelet coding, suits photographs: their grain
    // defeats zip's search for repeats, which makes zip's files larger and
    // its writing several times slower.
    header.attribute("compression", "piz");
    const Chromaticities xy = chromaticities(options.encoding);
    header.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), xy.data());
    header.attribute("colorInteropID", options.encoding == OutputEncoding::acescg
                                         ? "lin_ap1_scene"
                                         : "lin_rec709_scene");
  } else {
    header.attribute("Compression", "jpeg:" + std::to_string(kJpegQuality));
    fit_jpeg_segments(header, notes ? *notes : ignored_notes);
  }
  // OpenImageIO dates a TIFF or OpenEXR file told no date with the time of
  // writing, which would make the same picture a new file at every write. A
  // photograph that has no DateTime of its own is dated when it was taken
  // (OpenEXR keeps that date as its capDate, which is what exiftool shows as
  // the date taken), and a picture without any date says that it is unknown.
  if ((format == "tiff" || format == "openexr") && header.find_attribute("DateTime") == nullptr) {
    std::string date = kUnknownDate;
    for (const char* taken : {"Exif:DateTimeOriginal", "Exif:DateTimeDigitized"}) {
      const std::string stated = header.get_string_attribute(taken);
      if (!stated.empty() && stated.find_first_not_of(" :") != std::string::npos) {
        date = stated;
        break;
      }
    }
    header.attribute("DateTime", date);
  }
  header.attribute("oiio:ColorSpace", output_encoding_name(options.encoding));
  // OpenEXR states its encoding through its chromaticities; it has no ICC profile.
  const std::vector<unsigned char> profile =
      format == "openexr" ? std::vector<unsigned char>() : icc_profile(options.encoding);
  if (!profile.empty()) {
    const OIIO::TypeDesc bytes(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size()));
    header.attribute("ICCProfile", bytes, profile.data());
  }

  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  if (!out) {
    throw std::runtime_error("OpenImageIO cannot write " + path + " (" + OIIO::geterror() + ")");
  }
  std::vector<unsigned char> encoded;
  OIIO::Filesystem::IOVecOutput memory(encoded);
  // OpenImageIO 2.4's TIFF writer, given a memory proxy, leaves the file's
  // first directory unlinked (readers see no tags); it writes TIFF at path.
  const bool in_memory =
      format != "tiff" && out->supports("ioproxy") && out->set_ioproxy(&memory);
  const OIIO::TypeDesc given = depth == CV_8U    ? OIIO::TypeDesc::UINT8
                               : depth == CV_16U ? OIIO::TypeDesc::UINT16
                                                 : OIIO::TypeDesc::FLOAT;
  // BGR is turned into RGB a strip at a time, which spares a copy of the picture.
  const auto write_pixels = [&] {
    if (format == "openexr" && options.bit_depth == 16) {
      return write_exr_halves(*out, pixels, order);
    }
    if (order == ChannelOrder::rgb) {
      return out->write_image(given, pixels.data, OIIO::AutoStride,
                              static_cast<OIIO::stride_t>(pixels.step[0]));
    }
    cv::Mat strip;
    for (int y = 0; y < pixels.rows; y += kWriteStripRows) {
      const int end = std::min(pixels.rows, y + kWriteStripRows);
      cv::cvtColor(pixels.rowRange(y, end), strip, cv::COLOR_BGR2RGB);
      if (!out->write_scanlines(y, end, 0, given, strip.data)) return false;
    }
    return true;
  };
  if (!out->open(path, header) || !write_pixels() || !out->close()) {
    if (!in_memory) throw std::runtime_error("Failed while writing file: " + path);
    throw std::runtime_error("OpenImageIO could not encode " + path + " (" + out->geterror() + ")");
  }
  if (format == "tiff" && !add_tiff_sensitivity(path, header)) {
    throw std::runtime_error("Failed while writing file: " + path);
  }
  return encoded;  // empty for a TIFF, written at path by OpenImageIO itself
}

}  // namespace spectrova::detail
