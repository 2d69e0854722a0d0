/*
 * Colour-difference helpers for tests. linear_srgb_to_lab converts linear sRGB to CIELAB under a
 * D50 white, and ciede2000 gives the CIEDE2000 difference. calibration_difference fits two
 * calibrations and averages the CIEDE2000 difference between their outputs at the first set's
 * patch means. The matrix from linear sRGB to XYZ is not typed in but derived from
 * detail::lab_to_linear_srgb. That way linear_srgb_to_lab inverts the very conversion the fit
 * uses.
 */
#include "colour_difference.hpp"

#include <cmath>

#include "calibration/cielab.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The D50 reference white as X, Y, Z with Y = 1.
const cv::Vec3d kD50White(0.96422, 1.0, 0.82521);

double degrees(double radians) { return radians * 180.0 / kPi; }
double radians(double degrees) { return degrees * kPi / 180.0; }

// CIE companding and its inverse, exact on both sides of (6/29)^3.
double lab_f(double t) {
  // The threshold 216/24389 is (6/29)^3. At that point both branches give 6/29: the cube root
  // does, and so does the line, since (216/24389)(841/108) = 2/29 and 2/29 + 4/29 = 6/29.
  constexpr double kEpsilon = 216.0 / 24389.0;
  return t > kEpsilon ? std::cbrt(t) : t * 841.0 / 108.0 + 4.0 / 29.0;
}
double lab_f_inverse(double f) {
  // The threshold moves to 6/29 on the f side. 108/841 undoes the slope 841/108 of lab_f's linear
  // branch.
  return f > 6.0 / 29.0 ? f * f * f : 108.0 / 841.0 * (f - 4.0 / 29.0);
}

cv::Vec3d lab_to_xyz(const cv::Vec3d& lab) {
  // Y needs no white factor because the white's Y is 1.
  const double fy = (lab[0] + 16.0) / 116.0;
  return {kD50White[0] * lab_f_inverse(fy + lab[1] / 500.0), lab_f_inverse(fy),
          kD50White[2] * lab_f_inverse(fy - lab[2] / 200.0)};
}

// The fit's linear map from XYZ (D50) to linear sRGB, read off its
// lab_to_linear_srgb at three colours inside the cube branch of the
// companding, where the map from XYZ is exactly linear.
cv::Matx33d xyz_to_linear_srgb() {
  // With L = 70, fy is 86/116, about 0.741. All three f values then lie far above 6/29, about
  // 0.207, so lab_f_inverse uses its cube branch. The three probes give linearly independent XYZ
  // columns.
  const cv::Vec3d probes[3] = {{70.0, 30.0, 0.0}, {70.0, 0.0, 30.0}, {70.0, -20.0, -20.0}};
  cv::Matx33d xyz;
  cv::Matx33d rgb;
  for (int k = 0; k < 3; ++k) {
    const cv::Vec3d x = lab_to_xyz(probes[k]);
    const std::array<double, 3> r = detail::lab_to_linear_srgb(probes[k].val);
    for (int i = 0; i < 3; ++i) {
      xyz(i, k) = x[i];
      rgb(i, k) = r[i];
    }
  }
  // Each probe gives one column in rgb = M * xyz, so M = rgb * xyz^-1.
  return rgb * xyz.inv();
}

}  // namespace

cv::Vec3d linear_srgb_to_lab(const std::array<double, 3>& rgb) {
  // Built once, on the first call, and reused by every later call.
  static const cv::Matx33d to_xyz = xyz_to_linear_srgb().inv();
  const cv::Vec3d xyz = to_xyz * cv::Vec3d(rgb[0], rgb[1], rgb[2]);
  const double fx = lab_f(xyz[0] / kD50White[0]);
  const double fy = lab_f(xyz[1] / kD50White[1]);
  const double fz = lab_f(xyz[2] / kD50White[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double ciede2000(const cv::Vec3d& lab1, const cv::Vec3d& lab2) {
  const double c1 = std::hypot(lab1[1], lab1[2]);
  const double c2 = std::hypot(lab2[1], lab2[2]);
  // G uses the mean of the unprimed chromas. It stretches a' most for nearly neutral colours and
  // tends to 0 for strongly chromatic ones.
  const double c_bar7 = std::pow(0.5 * (c1 + c2), 7.0);
  const double pow25_7 = std::pow(25.0, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c_bar7 / (c_bar7 + pow25_7)));

  // a' stretched by 1 + G; C' and h' (degrees in [0, 360), 0 for a neutral).
  double c_p[2];
  double h_p[2];
  const cv::Vec3d* labs[2] = {&lab1, &lab2};
  for (int i = 0; i < 2; ++i) {
    const double a_p = (1.0 + g) * (*labs[i])[1];
    const double b = (*labs[i])[2];
    c_p[i] = std::hypot(a_p, b);
    // atan2 of (0, 0) is given the hue 0, and negative angles are moved into [0, 360).
    h_p[i] = (a_p == 0.0 && b == 0.0) ? 0.0 : degrees(std::atan2(b, a_p));
    if (h_p[i] < 0.0) h_p[i] += 360.0;
  }

  const double delta_l = lab2[0] - lab1[0];
  const double delta_c = c_p[1] - c_p[0];
  // If either colour has zero chroma, the hue difference is 0 and the mean hue is left as the
  // plain sum.
  const bool neutral = c_p[0] * c_p[1] == 0.0;
  double delta_h = h_p[1] - h_p[0];
  if (neutral) {
    delta_h = 0.0;
  } else if (delta_h > 180.0) {
    delta_h -= 360.0;
  } else if (delta_h < -180.0) {
    delta_h += 360.0;
  }
  const double delta_big_h = 2.0 * std::sqrt(c_p[0] * c_p[1]) * std::sin(radians(delta_h) / 2.0);

  const double l_bar = 0.5 * (lab1[0] + lab2[0]);
  const double c_bar = 0.5 * (c_p[0] + c_p[1]);
  double h_bar = h_p[0] + h_p[1];
  if (!neutral) {
    // The mean hue takes the short way round the circle. For 350 and 10 the gap is 340 and the sum
    // is 360, not below 360, so h_bar = (360 - 360) / 2 = 0.
    if (std::abs(h_p[0] - h_p[1]) <= 180.0) {
      h_bar *= 0.5;
    } else {
      h_bar = h_bar < 360.0 ? 0.5 * (h_bar + 360.0) : 0.5 * (h_bar - 360.0);
    }
  }

  const double t =
      1.0 - 0.17 * std::cos(radians(h_bar - 30.0)) + 0.24 * std::cos(radians(2.0 * h_bar)) +
      0.32 * std::cos(radians(3.0 * h_bar + 6.0)) - 0.20 * std::cos(radians(4.0 * h_bar - 63.0));
  // delta_theta peaks at 30 degrees when h_bar is 275 and falls off with a width of 25 degrees.
  const double delta_theta = 30.0 * std::exp(-std::pow((h_bar - 275.0) / 25.0, 2.0));
  const double c_bar_p7 = std::pow(c_bar, 7.0);
  const double r_c = 2.0 * std::sqrt(c_bar_p7 / (c_bar_p7 + pow25_7));
  const double l50 = (l_bar - 50.0) * (l_bar - 50.0);
  const double s_l = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double s_c = 1.0 + 0.045 * c_bar;
  const double s_h = 1.0 + 0.015 * c_bar * t;
  // The rotation term couples the chroma and hue differences in the blue region selected by
  // delta_theta.
  const double r_t = -std::sin(radians(2.0 * delta_theta)) * r_c;

  const double l_term = delta_l / s_l;
  const double c_term = delta_c / s_c;
  const double h_term = delta_big_h / s_h;
  // The lightness, chroma and hue weights kL, kC and kH are all 1.
  return std::sqrt(l_term * l_term + c_term * c_term + h_term * h_term + r_t * c_term * h_term);
}

double calibration_difference(const std::vector<PatchStatistics>& a,
                              const std::vector<PatchStatistics>& b, const std::string& model) {
  SolveOptions options;
  options.verbose = false;
  options.model = model;
  Solver first;
  Solver second;
  // Both fits use the same options; only the patch statistics differ.
  first.solve(a, options);
  second.solve(b, options);
  double sum = 0.0;
  for (const PatchStatistics& patch : a) {
    // infer takes an image, so each patch mean goes in as a 1x1 CV_64FC3 Mat and comes out read as
    // a Vec3d.
    const cv::Mat mean(1, 1, CV_64FC3, cv::Scalar(patch.mean[0], patch.mean[1], patch.mean[2]));
    const cv::Vec3d x = first.infer(mean).at<cv::Vec3d>(0, 0);
    const cv::Vec3d y = second.infer(mean).at<cv::Vec3d>(0, 0);
    sum +=
        ciede2000(linear_srgb_to_lab({x[0], x[1], x[2]}), linear_srgb_to_lab({y[0], y[1], y[2]}));
  }
  // Averages over a's patches only. b affects the result solely through the second fit.
  return sum / static_cast<double>(a.size());
}

}  // namespace spectrova::testing
