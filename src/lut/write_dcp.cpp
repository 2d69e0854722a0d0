/*
 * Builds a DNG camera profile from one or two raw calibrations and writes it as a little-endian
 * TIFF-style directory. For each light, a 3x3 forward matrix is fitted to the solver's XYZ D50
 * output. That matrix is combined with white balance and Bradford adaptation and then inverted
 * into a colour matrix. What the matrix leaves out of the calibration is tabulated as a
 * hue-saturation map in ProPhoto HSV. write_dcp checks every input before any fitting, orders the
 * lights by temperature, collects tags in a map keyed by tag number, and serialises them through
 * directory before committing the file.
 */
#include "spectrova/dcp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "calibration/cielab.hpp"
#include "common/replace_file.hpp"

namespace spectrova {
namespace {

// DNG tags and TIFF types.
enum Tag : std::uint16_t {
  kUniqueCameraModel = 50708,
  kColorMatrix1 = 50721,
  kColorMatrix2 = 50722,
  kCalibrationIlluminant1 = 50778,
  kCalibrationIlluminant2 = 50779,
  kProfileName = 50936,
  kProfileHueSatMapDims = 50937,
  kProfileHueSatMapData1 = 50938,
  kProfileHueSatMapData2 = 50939,
  kProfileEmbedPolicy = 50941,
  kProfileCopyright = 50942,
  kForwardMatrix1 = 50964,
  kForwardMatrix2 = 50965,
  kProfileHueSatMapEncoding = 51107,
  kBaselineExposureOffset = 51109,
};
// These are the TIFF field-type codes that each directory entry records.
enum Type : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kSRational = 10, kFloat = 11 };

struct Entry {
  Type type;
  std::uint32_t count;
  // count is the number of values of the type, while bytes holds them already encoded.
  std::vector<unsigned char> bytes;  // little-endian values
};

// Writes the lowest size bytes of value, lowest byte first, and drops any higher bits.
void put(std::vector<unsigned char>& out, std::uint64_t value, int size) {
  for (int k = 0; k < size; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

Entry ascii(const std::string& text) {
  // The count includes the terminating NUL, which TIFF ASCII values carry.
  Entry entry{kAscii, static_cast<std::uint32_t>(text.size() + 1), {text.begin(), text.end()}};
  entry.bytes.push_back(0);
  return entry;
}

Entry longs(const std::vector<std::uint32_t>& values) {
  Entry entry{kLong, static_cast<std::uint32_t>(values.size()), {}};
  for (const std::uint32_t v : values) put(entry.bytes, v, 4);
  return entry;
}

Entry rationals(const double* values, int count) {
  // A fixed denominator keeps four decimal places: 0.41239 becomes 4124 / 10000.
  constexpr double kDenominator = 10000.0;
  Entry entry{kSRational, static_cast<std::uint32_t>(count), {}};
  for (int k = 0; k < count; ++k) {
    const auto numerator = static_cast<std::int32_t>(std::lround(values[k] * kDenominator));
    put(entry.bytes, static_cast<std::uint32_t>(numerator), 4);
    put(entry.bytes, static_cast<std::uint32_t>(kDenominator), 4);
  }
  return entry;
}

Entry matrix(const cv::Matx33d& m) { return rationals(m.val, 9); }

Entry floats(const std::vector<float>& values) {
  Entry entry{kFloat, static_cast<std::uint32_t>(values.size()), {}};
  for (const float v : values) {
    std::uint32_t bits = 0;
    // memcpy takes the float's bit pattern unchanged, so the file holds the exact single-precision
    // value.
    std::memcpy(&bits, &v, sizeof bits);
    put(entry.bytes, bits, 4);
  }
  return entry;
}

// A TIFF directory of the entries, in tag order, with the DCP's magic "IIRC".
std::string directory(const std::map<std::uint16_t, Entry>& entries) {
  std::vector<unsigned char> head{'I', 'I', 'R', 'C'};
  put(head, 8, 4);
  // Out-of-line values begin after the 8-byte header, the 2-byte entry count, 12 bytes per entry
  // and the 4-byte next-directory offset; with 3 entries, 8 + 2 + 36 + 4 = 50.
  const std::size_t table = 8 + 2 + 12 * entries.size() + 4;
  std::vector<unsigned char> values;
  put(head, entries.size(), 2);
  // std::map iterates in ascending tag number, which gives the tag order a TIFF directory needs.
  for (const auto& [tag, entry] : entries) {
    put(head, tag, 2);
    put(head, entry.type, 2);
    put(head, entry.count, 4);
    // Values of up to four bytes sit in the entry itself, padded with zeros. Longer ones are
    // stored after the directory and the entry holds their offset.
    if (entry.bytes.size() <= 4) {
      std::vector<unsigned char> inline_value = entry.bytes;
      inline_value.resize(4, 0);
      head.insert(head.end(), inline_value.begin(), inline_value.end());
    } else {
      put(head, table + values.size(), 4);
      values.insert(values.end(), entry.bytes.begin(), entry.bytes.end());
      if (values.size() % 2) values.push_back(0);  // values start on a word boundary
    }
  }
  put(head, 0, 4);  // no next directory
  head.insert(head.end(), values.begin(), values.end());
  return {head.begin(), head.end()};
}

// The standard illuminants a converter interpolates between, by EXIF
// LightSource code, correlated colour temperature and CIE 1931 xy.
struct Illuminant {
  const char* name;
  std::uint16_t code;
  double cct;
  double x, y;
};
constexpr Illuminant kIlluminants[] = {{"A", 17, 2856.0, 0.44757, 0.40745},
                                       {"D50", 23, 5003.0, 0.34567, 0.35850},
                                       {"D55", 20, 5503.0, 0.33242, 0.34743},
                                       {"D65", 21, 6504.0, 0.31271, 0.32902},
                                       {"D75", 22, 7504.0, 0.29902, 0.31485}};

const Illuminant& nearest_illuminant(double cct) {
  return *std::min_element(std::begin(kIlluminants), std::end(kIlluminants),
                           [cct](const Illuminant& a, const Illuminant& b) {
                             // Distances are compared in mireds (1e6 / K), not kelvin. For 4000 K,
                             // that is 250 against A's 350.1 and D50's 199.9, so D50 is nearest.
                             return std::abs(1e6 / a.cct - 1e6 / cct) <
                                    std::abs(1e6 / b.cct - 1e6 / cct);
                           });
}

// This is the XYZ of chromaticity (x, y) at Y = 1; D65 gives about (0.9504, 1, 1.0889).
cv::Vec3d white_xyz(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// Bradford adaptation from one white to another.
cv::Matx33d bradford(const cv::Vec3d& from, const cv::Vec3d& to) {
  const cv::Matx33d cone(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685,
                         1.0296);
  const cv::Vec3d a = cone * from;
  const cv::Vec3d b = cone * to;
  // This is a von Kries gain in cone space, the ratio of target to source response per cone; the
  // matrix maps into cone space, scales, and maps back.
  const cv::Matx33d gain = cv::Matx33d::diag({b[0] / a[0], b[1] / a[1], b[2] / a[2]});
  return cone.inv() * gain * cone;
}

// Linear ProPhoto (ROMM) RGB to XYZ D50.
const cv::Matx33d kProPhotoToXyz(0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857,
                                 0.0, 0.0, 0.8252100);

// HSV as the DNG SDK computes it: hue in [0, 6), saturation gap / max, value max.
cv::Vec3d hsv(const cv::Vec3d& rgb) {
  const double high = std::max({rgb[0], rgb[1], rgb[2]});
  const double gap = high - std::min({rgb[0], rgb[1], rgb[2]});
  // Greys, and any gap that is NaN or negative, get hue and saturation 0 with their maximum as
  // value.
  if (!(gap > 0.0)) return {0.0, 0.0, high};
  double hue;
  if (rgb[0] == high) {
    hue = (rgb[1] - rgb[2]) / gap;
    // Red-maximum colours with blue above green give a negative hue, which is wrapped into [5, 6).
    if (hue < 0.0) hue += 6.0;
  } else if (rgb[1] == high) {
    hue = 2.0 + (rgb[2] - rgb[0]) / gap;
  } else {
    hue = 4.0 + (rgb[0] - rgb[1]) / gap;
  }
  return {hue, gap / high, high};
}

cv::Vec3d rgb_of_hsv(double hue, double saturation, double value) {
  const int sextant = static_cast<int>(std::floor(hue)) % 6;
  const double f = hue - std::floor(hue);
  const double p = value * (1.0 - saturation);
  const double q = value * (1.0 - saturation * f);
  const double t = value * (1.0 - saturation * (1.0 - f));
  switch (sextant) {
    case 0: return {value, t, p};
    case 1: return {q, value, p};
    case 2: return {p, value, t};
    case 3: return {p, q, value};
    case 4: return {t, p, value};
    default: return {value, p, q};
  }
}

// The calibration as white-balanced camera RGB -> XYZ D50, for many values at once.
std::vector<cv::Vec3d> calibrated_xyz(const Solver& solver, const std::vector<cv::Vec3d>& camera) {
  // The values are packed into one row so the solver runs once for all of them.
  cv::Mat image(1, static_cast<int>(camera.size()), CV_64FC3);
  for (std::size_t i = 0; i < camera.size(); ++i) {
    image.at<cv::Vec3d>(0, static_cast<int>(i)) = camera[i];
  }
  const cv::Mat rgb = solver.infer(image);
  // Inverting the XYZ D50 to linear sRGB matrix turns the solver's RGB output back into XYZ D50.
  const cv::Matx33d to_xyz = cv::Matx33d(detail::kXyzD50ToLinearSrgb).inv();
  std::vector<cv::Vec3d> xyz(camera.size());
  for (std::size_t i = 0; i < camera.size(); ++i) {
    xyz[i] = to_xyz * rgb.at<cv::Vec3d>(0, static_cast<int>(i));
  }
  return xyz;
}

// Rows scaled so that camera white (1, 1, 1) lands on the D50 white.
cv::Matx33d white_normalised(const cv::Matx33d& m) {
  const cv::Vec3d white = m * cv::Vec3d(1.0, 1.0, 1.0);
  cv::Matx33d scaled = m;
  for (int r = 0; r < 3; ++r) {
    // After scaling, m × (1, 1, 1) equals kD50White row by row; for example, a white Y of 0.8
    // scales the Y row by kD50White[1] / 0.8.
    for (int c = 0; c < 3; ++c) scaled(r, c) *= detail::kD50White[r] / white[r];
  }
  return scaled;
}

// A: the 3x3 least-squares fit of the calibration over a lattice of the unit cube.
cv::Matx33d forward_matrix(const Solver& solver) {
  constexpr int kSteps = 9;
  std::vector<cv::Vec3d> camera;
  // This gives 9³ = 729 samples from 1/9 to 1 per channel, leaving zero out.
  for (int r = 1; r <= kSteps; ++r) {
    for (int g = 1; g <= kSteps; ++g) {
      for (int b = 1; b <= kSteps; ++b) camera.push_back(cv::Vec3d(r, g, b) / kSteps);
    }
  }
  const std::vector<cv::Vec3d> xyz = calibrated_xyz(solver, camera);
  cv::Mat inputs(static_cast<int>(camera.size()), 3, CV_64F);
  cv::Mat outputs(static_cast<int>(camera.size()), 3, CV_64F);
  for (int i = 0; i < inputs.rows; ++i) {
    for (int c = 0; c < 3; ++c) {
      inputs.at<double>(i, c) = camera[i][c];
      outputs.at<double>(i, c) = xyz[i][c];
    }
  }
  cv::Mat solution;  // inputs * A^T = outputs
  // An SVD least-squares solve gives the 3x3 matrix A^T, which is transposed back before white
  // normalisation.
  cv::solve(inputs, outputs, solution, cv::DECOMP_SVD);
  return white_normalised(cv::Matx33d(solution).t());
}

// How much brighter the calibration makes a grey than the forward matrix,
// which takes camera white to Y = 1.
double exposure_gain(const Solver& solver) {
  // This is the Y of a half grey divided by 0.5, so a Y of 0.6 gives a gain of 1.2, about 0.263
  // stops at the exposure offset.
  return calibrated_xyz(solver, {cv::Vec3d(0.5, 0.5, 0.5)})[0][1] / 0.5;
}

std::vector<float> hue_sat_map(const Solver& solver, const cv::Matx33d& forward, int hues,
                               int saturations) {
  // to_camera takes ProPhoto RGB to XYZ D50 and then back through the forward matrix to camera
  // RGB, so each node is a camera colour that the matrix alone would place at that hue and
  // saturation.
  const cv::Matx33d to_camera = forward.inv() * kProPhotoToXyz;
  const cv::Matx33d to_prophoto = kProPhotoToXyz.inv();
  // The calibration's scale: its neutral brought onto the forward matrix's.
  const double scale = 1.0 / exposure_gain(solver);
  std::vector<cv::Vec3d> camera;
  std::vector<cv::Vec3d> nodes;
  for (int h = 0; h < hues; ++h) {
    for (int s = 0; s < saturations; ++s) {
      // Worked example: 6 hues put nodes at hue 0 to 5, and 3 saturations at 0, 0.5 and 1.
      const double hue = 6.0 * h / hues;
      const double saturation = static_cast<double>(s) / (saturations - 1);
      nodes.push_back({hue, saturation, 1.0});
      // At half brightness, within the calibration's domain for every hue.
      camera.push_back(0.5 * (to_camera * rgb_of_hsv(hue, saturation, 1.0)));
    }
  }
  const std::vector<cv::Vec3d> xyz = calibrated_xyz(solver, camera);
  std::vector<float> data;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Doubling undoes the half-brightness sampling, and scale removes the calibration's exposure,
    // so value_scale measures only what the calibration changes relative to the matrix.
    const cv::Vec3d got = hsv(to_prophoto * (2.0 * scale * xyz[i]));
    double shift = 0.0;
    double saturation_scale = 1.0;
    // A grey node, or a grey result, has no hue, so it keeps no shift and a unit saturation scale.
    if (nodes[i][1] > 0.0 && got[1] > 0.0) {
      // remainder takes the hue difference into [-3, 3] sextants before it is turned into degrees.
      // For a node at 5.9 that came out at 0.1, the remainder is 0.2, a shift of 12 degrees.
      shift = 60.0 * std::remainder(got[0] - nodes[i][0], 6.0);
      saturation_scale = got[1] / nodes[i][1];
    }
    const double value_scale = got[2] > 0.0 ? got[2] : 1.0;
    // Any node whose numbers are not finite, or whose saturation scale is negative, is written as
    // the identity (0, 1, 1).
    const bool usable = std::isfinite(shift) && std::isfinite(saturation_scale) &&
                        std::isfinite(value_scale) && saturation_scale >= 0.0;
    data.push_back(static_cast<float>(usable ? shift : 0.0));
    data.push_back(static_cast<float>(usable ? saturation_scale : 1.0));
    data.push_back(static_cast<float>(usable ? value_scale : 1.0));
  }
  return data;
}

// One light's tags: its standard illuminant, ColorMatrix, ForwardMatrix and
// hue-saturation map.
struct LightTags {
  const Illuminant* light;
  cv::Matx33d color;
  cv::Matx33d forward;
  std::vector<float> hue_sat;
};

void check_raw_calibration(const Solver& solver) {
  // An empty white-balance rule is taken to mean the calibration was not made from raw files.
  if (solver.get_white_balance().rule.empty()) {
    throw std::invalid_argument("A DNG camera profile needs a calibration of raw files.");
  }
}

void check_cct(double cct, const std::string& name) {
  if (!(std::isfinite(cct) && cct > 0.0)) {
    throw std::invalid_argument(name + " must be a finite temperature above 0.");
  }
}

LightTags light_tags(const Solver& solver, double cct, const DcpOptions& options) {
  const Illuminant& light = nearest_illuminant(cct);
  const cv::Matx33d forward = forward_matrix(solver);
  const std::array<double, 3> m = solver.get_white_balance().multipliers;
  const cv::Vec3d d50(detail::kD50White[0], detail::kD50White[1], detail::kD50White[2]);
  const cv::Matx33d raw_to_xyz =
      bradford(d50, white_xyz(light.x, light.y)) * forward * cv::Matx33d::diag({m[0], m[1], m[2]});
  return {&light, raw_to_xyz.inv(), forward,
          hue_sat_map(solver, forward, options.hue_divisions, options.saturation_divisions)};
}

Entry illuminant_entry(const Illuminant& light) {
  Entry entry{kShort, 1, {}};
  put(entry.bytes, light.code, 2);
  return entry;
}

}  // namespace

void check_dcp_lights(double white_cct, double second_white_cct) {
  check_cct(white_cct, "white_cct");
  check_cct(second_white_cct, "second_light.white_cct");
  const Illuminant& light = nearest_illuminant(white_cct);
  // The addresses are compared because nearest_illuminant returns references into kIlluminants, so
  // two lights share an illuminant exactly when the addresses match.
  if (&light == &nearest_illuminant(second_white_cct)) {
    char temperatures[64];
    std::snprintf(temperatures, sizeof temperatures, " (%.0f K and %.0f K).", white_cct,
                  second_white_cct);
    std::string names;
    for (const Illuminant& known : kIlluminants) {
      names += (names.empty() ? "" : ", ") + std::string(known.name);
    }
    throw std::invalid_argument(
        "A dual-illuminant profile needs two lights nearest different standard illuminants (" +
        names + "); both are nearest " + light.name + temperatures);
  }
}

void write_dcp(const Solver& solver, const std::string& path, const DcpOptions& options) {
  // One calibration of each light throughout.
  const Solver held(solver);
  // With a single light this is a default Solver that no later step uses.
  const Solver second = options.second_light ? options.second_light->solver : Solver();
  check_raw_calibration(held);
  if (options.unique_camera_model.empty()) {
    throw std::invalid_argument("A DNG camera profile needs the camera's unique model name.");
  }
  check_cct(options.white_cct, "white_cct");
  if (options.second_light) {
    check_raw_calibration(second);
    check_dcp_lights(options.white_cct, options.second_light->white_cct);
  }
  // ASCII entries end at their NUL, so an embedded NUL would cut the text short.
  for (const std::string* text :
       {&options.unique_camera_model, &options.profile_name, &options.copyright}) {
    if (text->find('\0') != std::string::npos) {
      throw std::invalid_argument("A DNG camera profile's texts hold no NUL character.");
    }
  }
  // saturation_divisions - 1 is a divisor in hue_sat_map, and both counts must give at least two
  // nodes.
  if (options.hue_divisions < 2 || options.saturation_divisions < 2) {
    throw std::invalid_argument("A hue-saturation map needs at least 2 divisions of each.");
  }
  std::vector<LightTags> lights{light_tags(held, options.white_cct, options)};
  if (options.second_light) {
    lights.push_back(light_tags(second, options.second_light->white_cct, options));
    // Converters take CalibrationIlluminant1 as the lower temperature.
    if (lights[1].light->cct < lights[0].light->cct) std::swap(lights[0], lights[1]);
  }
  std::map<std::uint16_t, Entry> entries;
  entries[kUniqueCameraModel] = ascii(options.unique_camera_model);
  if (!options.profile_name.empty()) entries[kProfileName] = ascii(options.profile_name);
  entries[kProfileHueSatMapDims] =
      longs({static_cast<std::uint32_t>(options.hue_divisions),
             static_cast<std::uint32_t>(options.saturation_divisions), 1});
  entries[kProfileEmbedPolicy] = longs({0});
  if (!options.copyright.empty()) entries[kProfileCopyright] = ascii(options.copyright);
  entries[kProfileHueSatMapEncoding] = longs({0});
  // The exposure offset in stops is log2 of the gain: a gain of 2 gives 1 stop, and a gain of 1
  // gives 0.
  const double stops = std::log2(exposure_gain(held));
  entries[kBaselineExposureOffset] = rationals(&stops, 1);
  struct LightTagNumbers {
    Tag color, illuminant, hue_sat, forward;
  };
  constexpr LightTagNumbers kNumbers[] = {
      {kColorMatrix1, kCalibrationIlluminant1, kProfileHueSatMapData1, kForwardMatrix1},
      {kColorMatrix2, kCalibrationIlluminant2, kProfileHueSatMapData2, kForwardMatrix2}};
  // With one light, only the tags numbered 1 are written.
  for (std::size_t i = 0; i < lights.size(); ++i) {
    entries[kNumbers[i].color] = matrix(lights[i].color);
    entries[kNumbers[i].illuminant] = illuminant_entry(*lights[i].light);
    entries[kNumbers[i].hue_sat] = floats(lights[i].hue_sat);
    entries[kNumbers[i].forward] = matrix(lights[i].forward);
  }

  // The directory is written to a staged file that replaces the target only at commit.
  detail::ReplacementFile file(path);
  file.write(directory(entries));
  file.commit();
}

}  // namespace spectrova
