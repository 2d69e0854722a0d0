#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/lcms.hpp"
#include "common/replace_file.hpp"
#include "lut/lattice.hpp"
#include "lut/output_encoding.hpp"
#include "lut/shaper.hpp"
#include "lut/text_field.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace {

// A grid size is one byte in both versions' lattice tags.
constexpr int kMaxIccLutSize = 255;
constexpr int kShaperEntries = 4096;

template <typename T>
T* built(T* object) {
  if (object == nullptr) throw std::runtime_error("LittleCMS could not build the profile");
  return object;
}

void check(bool done) {
  if (!done) throw std::runtime_error("LittleCMS could not build the profile");
}

// Version 2's text tags are read as 7-bit ASCII, where a wider character would
// come back as another one: those become '?'.
// Version 4's are UTF-16, a character beyond U+FFFF stored as its surrogates.
void write_text_tag(cmsHPROFILE profile, cmsTagSignature tag, const std::string& utf8,
                    int version) {
  std::wstring text = detail::utf16_units(utf8);
  if (version == 2) {
    std::wstring ascii;
    for (const wchar_t c : text) {
      if (c >= 0xDC00 && c <= 0xDFFF) continue;  // the second half of a '?' already placed
      ascii.push_back(c < 0x20 || c > 0x7E ? L'?' : c);
    }
    text = ascii;
  }
  const detail::LcmsMlu mlu(built(cmsMLUalloc(nullptr, 1)));
  check(cmsMLUsetWide(mlu.get(), "en", "US", text.c_str()));
  check(cmsWriteTag(profile, tag, mlu.get()));
}

// Linear sRGB (D65) to XYZ adapted to D50, as LittleCMS builds it for an RGB
// profile of the sRGB primaries and white: the Bradford-adapted colorants.
cv::Matx33d srgb_to_xyz_d50(const cmsCIExyY& d65) {
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  const detail::LcmsCurve linear(built(cmsBuildGamma(nullptr, 1.0)));
  cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
  const detail::LcmsProfile rgb(built(cmsCreateRGBProfile(&d65, &primaries, curves)));
  const cmsCIEXYZ* colorants[3] = {
      static_cast<const cmsCIEXYZ*>(cmsReadTag(rgb.get(), cmsSigRedColorantTag)),
      static_cast<const cmsCIEXYZ*>(cmsReadTag(rgb.get(), cmsSigGreenColorantTag)),
      static_cast<const cmsCIEXYZ*>(cmsReadTag(rgb.get(), cmsSigBlueColorantTag))};
  cv::Matx33d matrix;
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ* colorant = built(colorants[c]);
    matrix(0, c) = colorant->X;
    matrix(1, c) = colorant->Y;
    matrix(2, c) = colorant->Z;
  }
  return matrix;
}

}  // namespace

void write_icc(const Solver& solver, const std::string& path, const IccOptions& options) {
  if (options.version != 2 && options.version != 4) {
    throw std::invalid_argument("ICC version must be 2 or 4");
  }
  detail::check_lut_size(options.lut_size);
  if (options.lut_size > kMaxIccLutSize) {
    throw std::invalid_argument("lut_size must be <= " + std::to_string(kMaxIccLutSize) +
                                " for an ICC profile");
  }
  LutOptions domain;
  domain.domain_max = options.domain_max;
  detail::check_lut_options(domain);
  // A double quote is text like any other in a profile's tags.
  const std::string texts = "ICC description and copyright";
  detail::check_text_field(options.description, texts, false);
  detail::check_text_field(options.copyright, texts, false);

  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cv::Matx33d to_xyz = srgb_to_xyz_d50(d65);
  // Shaper and lattice from one calibration, whatever solve or load does meanwhile.
  const Solver held(solver);
  check_lut_domain(held, domain);
  const detail::Shaper shaper(held, options.domain_max, kShaperEntries);
  const std::vector<double> inputs = shaper.lattice_inputs(options.lut_size);

  // LittleCMS's lattice runs its first channel (red) slowest.
  const std::size_t n = static_cast<std::size_t>(options.lut_size);
  std::vector<cmsUInt16Number> table(n * n * n * 3);
  for (std::size_t r = 0; r < n; ++r) {
    // Rows green, columns blue.
    const cv::Mat slice = detail::infer_lattice_slice(held, inputs, 0, static_cast<int>(r));
    detail::require_finite(slice.ptr<float>(), n * n * 3, "The profile");
    for (std::size_t g = 0; g < n; ++g) {
      const cv::Vec3f* row = slice.ptr<cv::Vec3f>(static_cast<int>(g));
      for (std::size_t b = 0; b < n; ++b) {
        const cv::Vec3d xyz = to_xyz * cv::Vec3d(row[b]);
        const cmsCIEXYZ point = {xyz[0], xyz[1], xyz[2]};
        cmsCIELab lab;
        cmsXYZ2Lab(cmsD50_XYZ(), &lab, &point);
        cmsUInt16Number* entry = &table[((r * n + g) * n + b) * 3];
        if (options.version == 4) {
          cmsFloat2LabEncoded(entry, &lab);
        } else {
          cmsFloat2LabEncodedV2(entry, &lab);
        }
      }
    }
  }

  std::vector<cmsUInt16Number> shape(kShaperEntries);
  for (int k = 0; k < kShaperEntries; ++k) {
    shape[k] = static_cast<cmsUInt16Number>(std::lround(shaper.table()[k] * 65535.0));
  }
  const detail::LcmsCurve shaper_curve(
      built(cmsBuildTabulatedToneCurve16(nullptr, kShaperEntries, shape.data())));
  const detail::LcmsCurve identity(built(cmsBuildGamma(nullptr, 1.0)));
  cmsToneCurve* const shapers[3] = {shaper_curve.get(), shaper_curve.get(), shaper_curve.get()};
  cmsToneCurve* const identities[3] = {identity.get(), identity.get(), identity.get()};

  const detail::LcmsPipeline a2b0(built(cmsPipelineAlloc(nullptr, 3, 3)));
  check(cmsPipelineInsertStage(a2b0.get(), cmsAT_END,
                               built(cmsStageAllocToneCurves(nullptr, 3, shapers))));
  check(cmsPipelineInsertStage(
      a2b0.get(), cmsAT_END,
      built(cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(n), 3, 3, table.data()))));
  check(cmsPipelineInsertStage(a2b0.get(), cmsAT_END,
                               built(cmsStageAllocToneCurves(nullptr, 3, identities))));

  // Bradford from D65 to D50, column by column: the adapted unit vectors.
  cmsCIEXYZ white;
  cmsxyY2XYZ(&white, &d65);
  double chad[9];
  for (int c = 0; c < 3; ++c) {
    const cmsCIEXYZ unit = {c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
    cmsCIEXYZ adapted;
    check(cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &unit));
    chad[c] = adapted.X;
    chad[3 + c] = adapted.Y;
    chad[6 + c] = adapted.Z;
  }

  const detail::LcmsProfile profile(built(cmsCreateProfilePlaceholder(nullptr)));
  cmsHPROFILE icc = profile.get();
  cmsSetProfileVersion(icc, options.version == 4 ? 4.3 : 2.1);
  cmsSetDeviceClass(icc, cmsSigInputClass);
  cmsSetColorSpace(icc, cmsSigRgbData);
  cmsSetPCS(icc, cmsSigLabData);
  cmsSetHeaderRenderingIntent(icc, INTENT_PERCEPTUAL);
  write_text_tag(icc, cmsSigProfileDescriptionTag, options.description, options.version);
  write_text_tag(icc, cmsSigCopyrightTag, options.copyright, options.version);
  check(cmsWriteTag(icc, cmsSigMediaWhitePointTag, cmsD50_XYZ()));
  check(cmsWriteTag(icc, cmsSigChromaticAdaptationTag, chad));
  check(cmsWriteTag(icc, cmsSigAToB0Tag, a2b0.get()));

  const std::vector<unsigned char> bytes = detail::saved_profile(icc);
  check(!bytes.empty());

  // Staged beside the target and renamed over it once complete, as the cube.
  detail::ReplacementFile file(path);
  file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  file.commit();
}

}  // namespace spectrova
