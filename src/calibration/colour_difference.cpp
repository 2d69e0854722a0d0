/*
 * Converts colours between linear sRGB and CIE L*a*b*, weighs luminance, tells whether a reference
 * is neutral, and measures the CIEDE2000 difference split into its weighted lightness, chroma and
 * hue terms. delta_e_2000 stretches a* of both colours by one factor taken from their mean chroma,
 * reads each colour's chroma and hue through chroma_and_hue, then weighs the three differences and
 * adds the rotation term that couples chroma and hue.
 */
#include <cmath>

#include "calibration/cielab.hpp"
#include "spectrova/colour.hpp"

namespace spectrova {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// C' and h' (degrees in [0, 360); 0 for a colour on the axis) after a* is
// stretched by 1 + g.
void chroma_and_hue(const cv::Vec3d& lab, double g, double& chroma, double& hue) {
  const double a = (1.0 + g) * lab[1];
  chroma = std::hypot(a, lab[2]);
  // A colour on the axis gets hue 0 rather than whatever atan2 gives for two zeros; delta_e_2000
  // then spots it by its zero chroma, not by its hue.
  hue = (a == 0.0 && lab[2] == 0.0) ? 0.0 : std::atan2(lab[2], a) / kDegree;
  if (hue < 0.0) hue += 360.0;
}

}  // namespace

bool is_neutral(const cv::Vec3d& reference_lab) {
  return std::hypot(reference_lab[1], reference_lab[2]) <= kNeutralChroma;
}

double luminance(const cv::Vec3d& linear_srgb) {
  return kLuminanceWeights[0] * linear_srgb[0] + kLuminanceWeights[1] * linear_srgb[1] +
         kLuminanceWeights[2] * linear_srgb[2];
}

cv::Vec3d linear_srgb_to_lab(const cv::Vec3d& linear_srgb) {
  const std::array<double, 3> lab = detail::linear_srgb_to_lab(linear_srgb.val);
  return {lab[0], lab[1], lab[2]};
}

cv::Vec3d lab_to_linear_srgb(const cv::Vec3d& lab) {
  const std::array<double, 3> rgb = detail::lab_to_linear_srgb(lab.val);
  return {rgb[0], rgb[1], rgb[2]};
}

ColourDifference delta_e_2000(const cv::Vec3d& reference, const cv::Vec3d& sample) {
  const double pow25_7 = 6103515625.0;  // 25^7
  const double c_mean7 = std::pow(
      0.5 * (std::hypot(reference[1], reference[2]) + std::hypot(sample[1], sample[2])), 7.0);
  // g is 0.5 for two neutral colours and falls toward 0 as chroma grows: at mean chroma 25 the
  // ratio is 1/2, so g = 0.5 (1 - 0.707), about 0.146.
  const double g = 0.5 * (1.0 - std::sqrt(c_mean7 / (c_mean7 + pow25_7)));
  double c1 = 0.0, h1 = 0.0, c2 = 0.0, h2 = 0.0;
  chroma_and_hue(reference, g, c1, h1);
  chroma_and_hue(sample, g, c2, h2);

  // The hue difference and mean hue are undefined on the axis: 0 and the sum.
  const bool axis = c1 * c2 == 0.0;
  double dh = h2 - h1;
  if (axis) {
    dh = 0.0;
  } else if (dh > 180.0) {
    dh -= 360.0;
  } else if (dh < -180.0) {
    dh += 360.0;
  }
  double h_mean = h1 + h2;
  if (!axis) {
    if (std::abs(h1 - h2) <= 180.0) {
      h_mean *= 0.5;
    } else {
      // Hues more than 180 apart are averaged across 0: 350 and 10 sum to 360, not below 360, so
      // the mean is 0.5 (360 - 360) = 0.
      h_mean = h_mean < 360.0 ? 0.5 * (h_mean + 360.0) : 0.5 * (h_mean - 360.0);
    }
  }

  const double l_mean = 0.5 * (reference[0] + sample[0]);
  const double c_mean = 0.5 * (c1 + c2);
  const double t = 1.0 - 0.17 * std::cos((h_mean - 30.0) * kDegree) +
                   0.24 * std::cos(2.0 * h_mean * kDegree) +
                   0.32 * std::cos((3.0 * h_mean + 6.0) * kDegree) -
                   0.20 * std::cos((4.0 * h_mean - 63.0) * kDegree);
  const double rotation = 30.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0));
  const double c_mean_p7 = std::pow(c_mean, 7.0);
  const double r_c = 2.0 * std::sqrt(c_mean_p7 / (c_mean_p7 + pow25_7));
  const double l50 = (l_mean - 50.0) * (l_mean - 50.0);
  const double s_l = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double s_c = 1.0 + 0.045 * c_mean;
  const double s_h = 1.0 + 0.015 * c_mean * t;
  // The rotation peaks at 30 degrees for a mean hue of 275 and fades within a few tens of degrees,
  // so r_t matters mostly for blues.
  const double r_t = -std::sin(2.0 * rotation * kDegree) * r_c;

  ColourDifference d;
  d.lightness = (sample[0] - reference[0]) / s_l;
  d.chroma = (c2 - c1) / s_c;
  // Zero for any colour on the axis, since dh was set to 0 there and the chroma product is 0.
  d.hue = 2.0 * std::sqrt(c1 * c2) * std::sin(0.5 * dh * kDegree) / s_h;
  d.total = std::sqrt(d.lightness * d.lightness + d.chroma * d.chroma + d.hue * d.hue +
                      r_t * d.chroma * d.hue);
  return d;
}

}  // namespace spectrova
