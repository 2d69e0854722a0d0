#include "io/colour_tags.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/lcms.hpp"

namespace spectrova::detail {

namespace {

constexpr Chromaticities kRec709 = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
// ACES AP1 with the ACES white (near D60).
constexpr Chromaticities kAp1 = {0.713f, 0.293f, 0.165f,   0.830f,
                                 0.128f, 0.044f, 0.32168f, 0.33767f};

// ACEScct to linear, the curve of the Academy's definition.
double acescct_to_linear(double cct) {
  if (cct <= 0.155251141552511) return (cct - 0.0729055341958355) / 10.5402377416545;
  return std::exp2(cct * 17.52 - 9.72);
}

// The decoding curve (encoded value to linear light) of an encoding.
LcmsCurve decoding_curve(OutputEncoding encoding) {
  switch (encoding) {
    case OutputEncoding::srgb_display: {
      // IEC 61966-2-1: ((v + 0.055) / 1.055)^2.4 above 0.04045, v / 12.92 below.
      const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      return LcmsCurve(cmsBuildParametricToneCurve(nullptr, 4, p));
    }
    case OutputEncoding::rec709_display: {
      // BT.709's camera curve inverted: ((v + 0.099) / 1.099)^(1/0.45) above 0.081, v / 4.5 below.
      const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      return LcmsCurve(cmsBuildParametricToneCurve(nullptr, 4, p));
    }
    case OutputEncoding::acescct: {
      constexpr int kSamples = 4096;
      std::vector<cmsFloat32Number> table(kSamples);
      for (int i = 0; i < kSamples; ++i) {
        const double linear = acescct_to_linear(static_cast<double>(i) / (kSamples - 1));
        table[i] = static_cast<cmsFloat32Number>(std::clamp(linear, 0.0, 1.0));
      }
      return LcmsCurve(cmsBuildTabulatedToneCurveFloat(nullptr, kSamples, table.data()));
    }
    case OutputEncoding::scene_linear_srgb:
    case OutputEncoding::acescg:
      break;
  }
  return LcmsCurve(cmsBuildGamma(nullptr, 1.0));
}

bool near(const cmsCIEXYZ* a, const cmsCIEXYZ* b) {
  constexpr double kTolerance = 0.003;
  return std::abs(a->X - b->X) < kTolerance && std::abs(a->Y - b->Y) < kTolerance &&
         std::abs(a->Z - b->Z) < kTolerance;
}

std::string description_of(void* profile) {
  char text[256] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

}  // namespace

Chromaticities chromaticities(OutputEncoding encoding) {
  return encoding == OutputEncoding::acescg || encoding == OutputEncoding::acescct ? kAp1
                                                                                   : kRec709;
}

bool scene_linear(OutputEncoding encoding) {
  return encoding == OutputEncoding::scene_linear_srgb || encoding == OutputEncoding::acescg;
}

std::vector<unsigned char> icc_profile(OutputEncoding encoding) {
  const Chromaticities xy = chromaticities(encoding);
  const cmsCIExyY white = {xy[6], xy[7], 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  const LcmsCurve curve = decoding_curve(encoding);
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const LcmsProfile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) throw std::runtime_error("LittleCMS could not build the output's ICC profile");
  const LcmsMlu description(cmsMLUalloc(nullptr, 1));
  const std::string text = "spectrova " + output_encoding_name(encoding);
  cmsMLUsetASCII(description.get(), "en", "US", text.c_str());
  const bool described = cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get());
  std::vector<unsigned char> bytes;
  if (described) bytes = saved_profile(profile.get());
  if (bytes.empty()) throw std::runtime_error("LittleCMS could not write the output's ICC profile");
  return bytes;
}

std::optional<std::array<unsigned char, 4>> cicp(OutputEncoding encoding) {
  // Primaries 1 (BT.709), transfer 13 (sRGB) or 8 (linear), matrix 0 (RGB),
  // full range. BT.709's transfer code (1) names the camera curve, which
  // viewers that obey cICP show as a display power of 2.4 (BT.1886), darker
  // than the ICC profile's inverse of that curve says: a Camera Rec.709
  // picture states its encoding by its profile alone.
  switch (encoding) {
    case OutputEncoding::srgb_display:
      return std::array<unsigned char, 4>{1, 13, 0, 1};
    case OutputEncoding::scene_linear_srgb:
      return std::array<unsigned char, 4>{1, 8, 0, 1};
    case OutputEncoding::rec709_display:
    case OutputEncoding::acescg:
    case OutputEncoding::acescct:
      break;
  }
  return std::nullopt;
}

ProfileVerdict judge_profile(const std::vector<unsigned char>& bytes) {
  const LcmsProfile profile(
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) return {ProfileColour::unreadable, ""};
  ProfileVerdict verdict{ProfileColour::camera_like, description_of(profile.get())};
  switch (cmsGetColorSpace(profile.get())) {
    case cmsSigRgbData:
      break;
    case cmsSigCmykData:
      verdict.colour = ProfileColour::cmyk;
      return verdict;
    case cmsSigGrayData:
      verdict.colour = ProfileColour::grey;
      return verdict;
    default:
      verdict.colour = ProfileColour::other;
      return verdict;
  }
  const LcmsProfile srgb(cmsCreate_sRGBProfile());
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                        cmsSigBlueColorantTag};
  for (const cmsTagSignature tag : colorants) {
    const auto* theirs = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), tag));
    const auto* ours = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), tag));
    // A profile without colorants (a LUT-based one) says nothing simple of
    // its primaries; only matrix-shaper profiles are compared.
    if (theirs == nullptr) return verdict;
    if (!near(theirs, ours)) verdict.colour = ProfileColour::other_rgb;
  }
  return verdict;
}

}  // namespace spectrova::detail
