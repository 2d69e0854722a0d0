/*
 * Builds an OpenColorIO config for a calibrated camera. ocio_config checks the options and creates
 * a version 2.1 config. It adds a colour space for each entry of encoding_spaces, then the camera
 * space that reads the cube, a clipped sRGB display, a raw data space, CIE XYZ and ACES2065-1. It
 * then sets the roles and the sRGB display's views and validates the result. Every encoding
 * transform comes from from_reference, so the config encodes as output_transform does for the cube
 * and for apply. ocio_config_text serialises that config as text.
 */
#include "lut/ocio_config.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lut/output_encoding.hpp"
#include "lut/text_field.hpp"

namespace spectrova::detail {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// Space names that the roles and display views below refer to by string; kAcescgToAces is the
// style name of an OpenColorIO built-in transform.
constexpr const char* kCamera = "camera";
constexpr const char* kDisplay = "sRGB - Display";
constexpr const char* kRaw = "Raw";
constexpr const char* kXyz = "CIE-XYZ-D65";
constexpr const char* kAces = "ACES2065-1";
constexpr const char* kAcescgToAces = "ACEScg_to_ACES2065-1";

// How the config describes each encoding's colour space.
struct EncodingSpace {
  // The encoding that output_encoding_name and output_encodings turn into the space's name and
  // aliases.
  OutputEncoding encoding;
  const char* family;
  const char* kind;  // OpenColorIO's encoding attribute
  const char* description;
};

// A function-local static, built on the first call and shared by every later one; its order is the
// order in which encoding_spaces' colour spaces enter the config.
const std::vector<EncodingSpace>& encoding_spaces() {
  static const std::vector<EncodingSpace> spaces = {
      {OutputEncoding::scene_linear_srgb, "Utility", "scene-linear",
       "Scene-linear sRGB: Rec.709 primaries, D65 white; the reference"},
      {OutputEncoding::srgb_display, "Utility", "sdr-video",
       "The sRGB curve (IEC 61966-2-1) on Rec.709 primaries, unclipped"},
      {OutputEncoding::rec709_display, "Utility", "sdr-video",
       "The BT.709 camera curve on Rec.709 primaries, unclipped"},
      {OutputEncoding::acescg, "ACES", "scene-linear", "ACEScg: AP1 primaries, linear"},
      {OutputEncoding::acescct, "ACES", "log", "ACEScct: AP1 primaries, the ACEScct log curve"},
  };
  return spaces;
}

// The encoding's transform from the reference, exactly as the cube and apply
// encode (a lone transform unwrapped from its group), or null for the
// reference itself.
OCIO::TransformRcPtr from_reference(OutputEncoding encoding) {
  // Default options with only the encoding set, so the transform is that encoding's alone.
  LutOptions options;
  options.encoding = encoding;
  const OCIO::GroupTransformRcPtr group = output_transform(options);
  if (!group) return nullptr;
  if (group->getNumTransforms() == 1) return group->getTransform(0);
  return group;
}

OCIO::ColorSpaceRcPtr colour_space(const std::string& name, const char* family,
                                   const std::string& description, const char* kind = "",
                                   const std::vector<std::string>& aliases = {}) {
  // Every space is defined against the scene reference; an empty kind and an empty alias list are
  // the defaults for spaces that name no encoding.
  OCIO::ColorSpaceRcPtr space = OCIO::ColorSpace::Create(OCIO::REFERENCE_SPACE_SCENE);
  space->setName(name.c_str());
  space->setFamily(family);
  space->setEncoding(kind);
  space->setDescription(description.c_str());
  for (const std::string& alias : aliases) space->addAlias(alias.c_str());
  return space;
}

OCIO::ColorSpaceRcPtr encoding_space(const EncodingSpace& described) {
  // The aliases come from the library's encoding table; the last matching entry wins, and no match
  // leaves the list empty.
  std::vector<std::string> aliases;
  for (const OutputEncodingNames& names : output_encodings()) {
    if (names.encoding == described.encoding) aliases = names.aliases;
  }
  OCIO::ColorSpaceRcPtr space =
      colour_space(output_encoding_name(described.encoding), described.family,
                   described.description, described.kind, aliases);
  // The reference encoding has no transform, so its space is the reference itself.
  if (const OCIO::TransformRcPtr transform = from_reference(described.encoding)) {
    space->setTransform(transform, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
  }
  return space;
}

// "%g" of a number, as the description prints the domain.
std::string shortest(double value) {
  // Thirty-two characters hold any double printed by %g at its default six significant digits,
  // exponent and sign included.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The camera as photographed: the cube takes its values to the encoding's
// values, which the encoding's own transform, run backwards, takes to the
// reference.
OCIO::ColorSpaceRcPtr camera_space(const OcioConfigOptions& options) {
  // The file name is resolved through the config's search path, which ocio_config sets to ".".
  OCIO::FileTransformRcPtr lut = OCIO::FileTransform::Create();
  lut->setSrc(options.lut_file.c_str());
  lut->setInterpolation(OCIO::INTERP_TETRAHEDRAL);
  OCIO::GroupTransformRcPtr to_reference = OCIO::GroupTransform::Create();
  to_reference->appendTransform(lut);
  // A cube holding scene-linear sRGB needs no decode, since from_reference gives null for the
  // reference.
  if (const OCIO::TransformRcPtr encode = from_reference(options.encoding)) {
    // A group run backwards inverts whatever direction its members have.
    OCIO::GroupTransformRcPtr decode = OCIO::GroupTransform::Create();
    decode->appendTransform(encode);
    decode->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    // Order matters: the cube first gives the encoding's values, and the inverted group then takes
    // them back to the reference.
    to_reference->appendTransform(decode);
  }
  // shortest prints the domain as, for example, 1 or 16, rather than with six fixed decimals.
  OCIO::ColorSpaceRcPtr space = colour_space(
      kCamera, "Input",
      "The camera's encoded RGB as photographed (levels over full scale, 0 to " +
          shortest(options.domain_max) +
          "), calibrated to scene-linear sRGB at the calibration's reference exposure by " +
          options.lut_file + ", which holds the calibration, its own linearisation included, in " +
          output_encoding_name(options.encoding));
  // Unlike the other spaces, the camera is defined by its way into the reference, because the cube
  // maps camera values to encoded ones.
  space->setTransform(to_reference, OCIO::COLORSPACE_DIR_TO_REFERENCE);
  return space;
}

// Linear sRGB to CIE XYZ (D65): IEC 61966-2-1's matrix, at the four decimals
// the standard gives it.
OCIO::TransformRcPtr xyz_from_reference() {
  // A row-major 4x4 whose top-left 3x3 is the matrix and which has no offset; for example, white
  // (1, 1, 1) gives Y = 0.2126 + 0.7152 + 0.0722 = 1.
  const double m44[16] = {0.4124, 0.3576, 0.1805, 0, 0.2126, 0.7152, 0.0722, 0,
                          0.0193, 0.1192, 0.9505, 0, 0,      0,      0,      1};
  OCIO::MatrixTransformRcPtr matrix = OCIO::MatrixTransform::Create();
  matrix->setMatrix(m44);
  return matrix;
}

}  // namespace

OCIO::ConstConfigRcPtr ocio_config(const OcioConfigOptions& options) {
  // Only the encoding and the domain are copied into LutOptions, so the config is refused for the
  // same encodings and domains that the LUT checks refuse.
  LutOptions lut;
  lut.encoding = options.encoding;
  lut.domain_max = options.domain_max;
  check_lut_options(lut);
  check_text_field(options.title, "title", false);
  // The ACES spaces and the log roles need both encodings, so a missing one fails here with a
  // named error rather than later inside OpenColorIO.
  for (const OutputEncoding needed : {OutputEncoding::acescg, OutputEncoding::acescct}) {
    if (!output_encoding_available(needed)) {
      throw std::runtime_error("Encoding " + output_encoding_name(needed) +
                               " is not offered by this OpenColorIO");
    }
  }

  const OCIO::ConfigRcPtr config = OCIO::Config::Create();
  config->setMajorVersion(2);
  config->setMinorVersion(1);
  config->setName(options.title.c_str());
  std::string description = options.title + ": a camera calibrated by spectrova";
  if (!options.copyright.empty()) description += ". Copyright: " + options.copyright;
  config->setDescription(description.c_str());
  // This is where camera_space's relative cube name is looked up.
  config->setSearchPath(".");

  // The encoding spaces are added before the roles, so every role set below names a space that
  // already exists when validate runs.
  for (const EncodingSpace& described : encoding_spaces()) {
    config->addColorSpace(encoding_space(described));
  }
  config->addColorSpace(camera_space(options));

  // The sRGB display, of values clipped to [0, 1] as spectrova's own 8- and
  // 16-bit sRGB output clips them.
  OCIO::ColorSpaceRcPtr display = colour_space(
      kDisplay, "Display", "sRGB display encoding (IEC 61966-2-1)", "sdr-video", {"srgb_display"});
  OCIO::RangeTransformRcPtr clip = OCIO::RangeTransform::Create();
  clip->setMinInValue(0.0);
  clip->setMaxInValue(1.0);
  clip->setMinOutValue(0.0);
  clip->setMaxOutValue(1.0);
  OCIO::GroupTransformRcPtr shown = OCIO::GroupTransform::Create();
  // The clip runs before the sRGB curve: a linear 1.5 becomes 1 and is shown as white.
  shown->appendTransform(clip);
  shown->appendTransform(from_reference(OutputEncoding::srgb_display));
  display->setTransform(shown, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
  config->addColorSpace(display);

  OCIO::ColorSpaceRcPtr raw = colour_space(kRaw, "Utility", "Values passed through untouched");
  // Marking the space as data makes OpenColorIO pass its values through without conversion.
  raw->setIsData(true);
  config->addColorSpace(raw);
  OCIO::ColorSpaceRcPtr xyz =
      colour_space(kXyz, "Utility", "CIE XYZ with the D65 white of the reference", "scene-linear");
  // The XYZ space is reached from the reference, so going from the reference to XYZ applies the
  // matrix forward.
  xyz->setTransform(xyz_from_reference(), OCIO::COLORSPACE_DIR_FROM_REFERENCE);
  config->addColorSpace(xyz);
  // Through ACEScg, so that the two ACES spaces differ by the ACES matrix alone.
  OCIO::ColorSpaceRcPtr aces =
      colour_space(kAces, "ACES", "ACES2065-1: AP0 primaries, Bradford adaptation from D65",
                   "scene-linear", {"aces2065_1", "lin_ap0"});
  OCIO::BuiltinTransformRcPtr to_ap0 = OCIO::BuiltinTransform::Create();
  to_ap0->setStyle(kAcescgToAces);
  OCIO::GroupTransformRcPtr through_acescg = OCIO::GroupTransform::Create();
  // ACEScg comes first from the reference and is then taken to AP0 by the built-in step, so the
  // two ACES spaces differ only by that step.
  through_acescg->appendTransform(from_reference(OutputEncoding::acescg));
  through_acescg->appendTransform(to_ap0);
  aces->setTransform(through_acescg, OCIO::COLORSPACE_DIR_FROM_REFERENCE);
  config->addColorSpace(aces);

  // The roles use canonical names, the same strings that encoding_space gave the spaces.
  const std::string linear = output_encoding_name(OutputEncoding::scene_linear_srgb);
  const std::string log = output_encoding_name(OutputEncoding::acescct);
  const std::string texture = output_encoding_name(OutputEncoding::srgb_display);
  const std::pair<const char*, std::string> roles[] = {
      {OCIO::ROLE_DEFAULT, linear},          {OCIO::ROLE_REFERENCE, linear},
      {OCIO::ROLE_SCENE_LINEAR, linear},     {OCIO::ROLE_RENDERING, linear},
      {OCIO::ROLE_COMPOSITING_LOG, log},     {OCIO::ROLE_COLOR_TIMING, log},
      {OCIO::ROLE_COLOR_PICKING, texture},   {OCIO::ROLE_TEXTURE_PAINT, texture},
      {OCIO::ROLE_MATTE_PAINT, texture},     {OCIO::ROLE_DATA, kRaw},
      {OCIO::ROLE_INTERCHANGE_SCENE, kAces}, {OCIO::ROLE_INTERCHANGE_DISPLAY, kXyz}};
  // setRole takes a C string, so each name is held by the std::string in the roles array while the
  // call runs.
  for (const auto& [role, space] : roles) config->setRole(role, space.c_str());
  // Both views sit on one display named "sRGB", and only Standard is made active.
  config->addDisplayView("sRGB", "Standard", kDisplay, "");
  config->addDisplayView("sRGB", kRaw, kRaw, "");
  config->setActiveDisplays("sRGB");
  config->setActiveViews("Standard");
  // validate throws on an inconsistent config, so a config that is returned has passed
  // OpenColorIO's own checks.
  config->validate();
  return config;
}

// Builds and validates the config afresh on each call, so it throws the same errors as ocio_config
// before any text is written.
std::string ocio_config_text(const OcioConfigOptions& options) {
  std::ostringstream text;
  ocio_config(options)->serialize(text);
  return text.str();
}

}  // namespace spectrova::detail
