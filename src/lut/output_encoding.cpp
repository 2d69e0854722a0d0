#include "lut/output_encoding.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// Each encoding under the name OpenColorIO's ACES configs (cg-config and
// studio-config, from 1.0) give the colour space that holds it, then their
// short aliases and the spellings of earlier spectrova releases. Matching
// ignores ASCII case, as OpenColorIO's does, so "acescg" and "sRGB" need no
// entry of their own.
const std::vector<OutputEncodingNames>& names() {
  static const std::vector<OutputEncodingNames> table = {
      {OutputEncoding::scene_linear_srgb,
       "Linear Rec.709 (sRGB)",
       {"lin_rec709", "lin_srgb", "scene-linear", "linear"}},
      {OutputEncoding::srgb_display, "sRGB - Texture", {"srgb_tx", "srgb_texture", "srgb"}},
      {OutputEncoding::rec709_display,
       "Camera Rec.709",
       {"camera_rec709", "rec709_camera", "rec709"}},
      {OutputEncoding::acescg, "ACEScg", {"lin_ap1"}},
      {OutputEncoding::acescct, "ACEScct", {"acescct_ap1"}},
  };
  return table;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "A, B, C or D", of the canonical names.
std::string canonical_names() {
  std::string list;
  const std::vector<OutputEncodingNames>& table = names();
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) list += i + 1 == table.size() ? " or " : ", ";
    list += table[i].name;
  }
  return list;
}

// OpenColorIO's built-in transforms that the ACES encodings are made of.
constexpr const char* kAp1ToRec709 = "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD";
constexpr const char* kAcescctToLinear = "CURVE - ACEScct-LOG_to_LINEAR";

bool has_builtin(const char* style) {
#if SPECTROVA_HAVE_OCIO_BUILTIN_TRANSFORMS
  const OCIO::ConstBuiltinTransformRegistryRcPtr registry = OCIO::BuiltinTransformRegistry::Get();
  for (size_t i = 0; i < registry->getNumBuiltins(); ++i) {
    if (std::string(registry->getBuiltinStyle(i)) == style) return true;
  }
#else
  static_cast<void>(style);
#endif
  return false;
}

// A built-in transform run backwards: the registry names them towards linear
// Rec.709 or towards linear values.
OCIO::TransformRcPtr inverse_builtin(const char* style) {
#if SPECTROVA_HAVE_OCIO_BUILTIN_TRANSFORMS
  OCIO::BuiltinTransformRcPtr transform = OCIO::BuiltinTransform::Create();
  transform->setStyle(style);
  transform->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
  return transform;
#else
  throw std::logic_error(std::string("no built-in transform ") + style);
#endif
}

// OpenColorIO's power curve with a linear toe, (x + offset) / (1 + offset))^gamma
// forwards, run backwards to encode; the toe continues through negative values.
OCIO::TransformRcPtr encoding_curve(double gamma, double offset) {
  OCIO::ExponentWithLinearTransformRcPtr curve = OCIO::ExponentWithLinearTransform::Create();
  curve->setGamma({gamma, gamma, gamma, 1.0});
  curve->setOffset({offset, offset, offset, 0.0});
  curve->setNegativeStyle(OCIO::NEGATIVE_LINEAR);
  curve->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
  return curve;
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

std::vector<OutputEncodingNames> output_encodings() { return names(); }

OutputEncoding output_encoding_from_name(const std::string& name) {
  for (const OutputEncodingNames& known : names()) {
    if (same_ignoring_case(name, known.name)) return known.encoding;
    for (const std::string& alias : known.aliases) {
      if (same_ignoring_case(name, alias)) return known.encoding;
    }
  }
  throw std::invalid_argument("Unknown encoding: " + name + " (choose " + canonical_names() +
                              ", or an alias of one)");
}

std::string output_encoding_name(OutputEncoding encoding) {
  for (const OutputEncodingNames& known : names()) {
    if (encoding == known.encoding) return known.name;
  }
  throw std::invalid_argument("Unknown encoding: " + std::to_string(static_cast<int>(encoding)));
}

bool output_encoding_available(OutputEncoding encoding) {
  switch (encoding) {
    case OutputEncoding::acescg:
      return has_builtin(kAp1ToRec709);
    case OutputEncoding::acescct:
      return has_builtin(kAp1ToRec709) && has_builtin(kAcescctToLinear);
    default:
      return true;
  }
}

namespace detail {

OCIO::TransformRcPtr uniform_scale(double scale) {
  OCIO::MatrixTransformRcPtr matrix = OCIO::MatrixTransform::Create();
  const double m44[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
  matrix->setMatrix(m44);
  return matrix;
}

void check_lut_options(const LutOptions& options) {
  if (!positive_finite(options.exposure_scale)) {
    throw std::invalid_argument("exposure_scale must be positive and finite");
  }
  if (!positive_finite(options.domain_max)) {
    throw std::invalid_argument("domain_max must be positive and finite");
  }
  // A cube states its domain, and OpenColorIO reads it, in single precision.
  if (options.domain_max > std::numeric_limits<float>::max()) {
    throw std::invalid_argument("domain_max must be at most 3.40282e+38, the largest float32");
  }
  const std::string name = output_encoding_name(options.encoding);
  if (!output_encoding_available(options.encoding)) {
    throw std::runtime_error("Encoding " + name + " is not offered by this OpenColorIO");
  }
}

OCIO::GroupTransformRcPtr output_transform(const LutOptions& options) {
  OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
  if (options.exposure_scale != 1.0) group->appendTransform(uniform_scale(options.exposure_scale));
  switch (options.encoding) {
    case OutputEncoding::scene_linear_srgb:
      break;
    case OutputEncoding::srgb_display:
      group->appendTransform(encoding_curve(2.4, 0.055));
      break;
    case OutputEncoding::rec709_display:
      group->appendTransform(encoding_curve(1.0 / 0.45, 0.099));
      break;
    case OutputEncoding::acescg:
      group->appendTransform(inverse_builtin(kAp1ToRec709));
      break;
    case OutputEncoding::acescct:
      group->appendTransform(inverse_builtin(kAp1ToRec709));
      group->appendTransform(inverse_builtin(kAcescctToLinear));
      break;
  }
  if (group->getNumTransforms() == 0) return nullptr;
  return group;
}

OCIO::PackedImageDesc packed_image(const cv::Mat& image) {
  return OCIO::PackedImageDesc(const_cast<uchar*>(image.data), image.cols, image.rows, 3,
                               OCIO::BIT_DEPTH_F32, sizeof(float), 3 * sizeof(float),
                               static_cast<std::ptrdiff_t>(image.step));
}

OCIO::ConstCPUProcessorRcPtr cpu_processor(const OCIO::ConstTransformRcPtr& transform) {
  // The configuration lives for this call only, so its processor cache would
  // never serve; filling it would cost a hash of every table it holds.
  const OCIO::ConfigRcPtr config = OCIO::Config::CreateRaw()->createEditableCopy();
  config->setProcessorCacheFlags(OCIO::PROCESSOR_CACHE_OFF);
  return config->getProcessor(transform)->getDefaultCPUProcessor();
}

}  // namespace detail
}  // namespace spectrova
