// DNG camera profiles (.dcp): a raw calibration as the input profile of
// Adobe's raw converters and RawTherapee, which white-balance the raw values
// first and then apply it.
//
// A calibration of raw files (Solver::get_white_balance records a rule) maps
// white-balanced camera RGB c to linear sRGB, F(c). The profile holds:
//
//   ForwardMatrix1  FM = diag(w_D50 / (A 1)) A, A the 3x3 least-squares fit of
//                   c -> XYZ_D50(F(c)) over the unit cube: white-balanced camera
//                   RGB to XYZ D50, camera white (1, 1, 1) onto the D50 white.
//   ColorMatrix1    CM = (Bradford(D50 -> illuminant) FM diag(m))^-1: XYZ under
//                   CalibrationIlluminant1 to raw camera RGB, m the recorded
//                   multipliers, so CM XYZ(illuminant) is the raw neutral 1 / m:
//                   the converter's white-balance estimate.
//   CalibrationIlluminant1  the standard illuminant (A, D50, D55, D65, D75)
//                   nearest in mireds to DcpOptions::white_cct.
//   ProfileHueSatMapDims/Data1  what the matrix leaves: at each hue h and
//                   saturation s (value 1) of linear ProPhoto RGB p, with camera
//                   c = FM^-1 XYZ(p) and p' = ProPhoto(XYZ_D50(F(c))) normalised
//                   as FM, the hue shift h(p') - h (degrees), saturation scale
//                   s(p') / s and value scale v(p') / v, in the DNG's HSV.
//   BaselineExposureOffset  log2 of how much brighter the calibration makes a
//                   grey than ForwardMatrix1 (stops): the chart's exposure.
//   ProfileName, ProfileCopyright, UniqueCameraModel, ProfileEmbedPolicy
//                   (0, allow copying), ProfileHueSatMapEncoding (0, linear);
//                   no tone curve: the converter's own rendering stays.
//
// Dual illuminant: with DcpOptions::second_light, a calibration of the same
// camera from a chart shot under another light, the profile holds a set of
// ColorMatrix, ForwardMatrix and ProfileHueSatMapData for each light, each
// made from its own calibration and multipliers as above, the light of lower
// temperature first (CalibrationIlluminant1 < CalibrationIlluminant2 in
// kelvin), as converters expect. For a shot whose white lies between the two,
// the converter weights each set by the inverse temperatures:
//
//   w1 = (1/T - 1/T2) / (1/T1 - 1/T2), clamped to [0, 1]; w2 = 1 - w1
//
// with T the temperature of the shot's white (found through the weighted
// colour matrices) and T1, T2 the standard illuminants'. BaselineExposureOffset
// stays the first calibration's (the solver given). The two lights must be
// nearest different standard illuminants (check_dcp_lights).
//
// The file is a little-endian TIFF directory with the magic "IIRC", tags as the
// DNG 1.4 standard numbers and types them.
//
//   spectrova::DcpOptions dcp;
//   dcp.unique_camera_model = "Canon EOS 5D Mark IV";
//   dcp.profile_name = "my camera";
//   dcp.white_cct = 5200.0;
//   spectrova::write_dcp(solver, "camera.dcp", dcp);
//   dcp.second_light = spectrova::DcpLight{tungsten, 2900.0};  // dual illuminant
//   spectrova::write_dcp(solver, "camera-dual.dcp", dcp);
//
// Throws std::runtime_error "No calibration loaded.", std::invalid_argument
// "A DNG camera profile needs a calibration of raw files.", "A DNG camera
// profile needs the camera's unique model name.", "white_cct must be a finite
// temperature above 0.", "A DNG camera profile's texts hold no NUL
// character.", "A hue-saturation map needs at least 2 divisions of each.",
// check_dcp_lights' errors for a second light, and the file errors of
// Solver::save; the refusals of a calibration apply to the second light's too.
#pragma once

#include <optional>
#include <string>

#include "spectrova/export.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {

// The second light of a dual-illuminant profile: the same camera's raw
// calibration from a chart shot under it, and its correlated colour
// temperature (K).
struct DcpLight {
  Solver solver;
  double white_cct = 0.0;  // set it: 0 is refused
};

struct DcpOptions {
  std::string unique_camera_model;  // as the raw files name the camera
  std::string profile_name;         // ProfileName; left out when empty
  std::string copyright;            // ProfileCopyright; left out when empty
  double white_cct = 6504.0;        // the chart light's correlated colour temperature, K
  int hue_divisions = 90;           // of ProfileHueSatMapDims
  int saturation_divisions = 30;
  std::optional<DcpLight> second_light;  // a dual-illuminant profile when set
};

// Refuses two lights that make no dual-illuminant profile: std::invalid_argument
// "white_cct must be a finite temperature above 0." (or "second_light.white_cct
// ..." for the second), and "A dual-illuminant profile needs two lights nearest
// different standard illuminants (A, D50, D55, D65, D75); both are nearest " +
// name + " (T1 K and T2 K)."
SPECTROVA_API void check_dcp_lights(double white_cct, double second_white_cct);

SPECTROVA_API void write_dcp(const Solver& solver, const std::string& path,
                             const DcpOptions& options);

}  // namespace spectrova
