// Calibrates a camera from a photograph of the 24-patch chart: detects the
// chart, fits the camera model to every usable patch, saves the calibration
// and prints the fitted parameters and, patch by patch, what was measured and
// how far the calibrated colour lies from the chart's reference (CIEDE2000).
//
//   calibrate_photo PHOTO [CALIBRATION_FILE [EXPOSURE]]
//
// Built against the installed package like any program of yours:
//   cmake -S examples -B build/examples -DCMAKE_PREFIX_PATH=/where/spectrova/is
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <spectrova/spectrova.hpp>

namespace {

// The calibration's output is linear sRGB (D65 white); the chart's reference
// is CIE L*a*b* relative to D50. Back to L*a*b*: the IEC 61966-2-1 matrix to
// XYZ, Bradford adaptation to D50, then the CIE companding.
cv::Vec3d lab_from_linear_srgb(const cv::Vec3d& rgb) {
  const cv::Matx33d to_xyz_d65(0.4124564, 0.3575761, 0.1804375,  //
                               0.2126729, 0.7151522, 0.0721750,  //
                               0.0193339, 0.1191920, 0.9503041);
  const cv::Matx33d d65_to_d50(1.0478112, 0.0228866, -0.0501270,  //
                               0.0295424, 0.9904844, -0.0170491,  //
                               -0.0092345, 0.0150436, 0.7521316);
  const cv::Vec3d white(0.96422, 1.0, 0.82521);
  const cv::Vec3d xyz = d65_to_d50 * (to_xyz_d65 * rgb);
  cv::Vec3d f;
  for (int i = 0; i < 3; ++i) {
    const double t = xyz[i] / white[i];
    f[i] = t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  }
  return {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]), 200.0 * (f[1] - f[2])};
}

// CIEDE2000 difference of two L*a*b* colours with kL = kC = kH = 1, after
// Sharma, Wu and Dalal (2005); hue angles in degrees.
double delta_e_2000(const cv::Vec3d& reference, const cv::Vec3d& sample) {
  const double deg = 3.14159265358979323846 / 180.0;
  const double c_mean =
      (std::hypot(reference[1], reference[2]) + std::hypot(sample[1], sample[2])) / 2;
  const double c7 = std::pow(c_mean, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
  struct Prime {
    double l, c, h;
  };
  auto prime = [&](const cv::Vec3d& lab) {
    const double a = (1.0 + g) * lab[1];
    const double c = std::hypot(a, lab[2]);
    const double h = c == 0.0 ? 0.0 : std::fmod(std::atan2(lab[2], a) / deg + 360.0, 360.0);
    return Prime{lab[0], c, h};
  };
  const Prime p1 = prime(reference);
  const Prime p2 = prime(sample);

  // Hue difference and mean hue, each taken the short way round the circle;
  // a neutral colour has no hue and adds none.
  double dh = 0.0;
  double h_mean = p1.h + p2.h;
  if (p1.c * p2.c != 0.0) {
    dh = p2.h - p1.h;
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
    const double gap = std::abs(p1.h - p2.h);
    h_mean = gap <= 180.0 ? h_mean / 2 : (h_mean + (h_mean < 360.0 ? 360.0 : -360.0)) / 2;
  }
  const double dl = p2.l - p1.l;
  const double dc = p2.c - p1.c;
  const double dh_big = 2.0 * std::sqrt(p1.c * p2.c) * std::sin(dh * deg / 2.0);

  const double l_mean = (p1.l + p2.l) / 2;
  const double cp_mean = (p1.c + p2.c) / 2;
  const double t =
      1.0 - 0.17 * std::cos((h_mean - 30.0) * deg) + 0.24 * std::cos(2.0 * h_mean * deg) +
      0.32 * std::cos((3.0 * h_mean + 6.0) * deg) - 0.20 * std::cos((4.0 * h_mean - 63.0) * deg);
  const double l50 = (l_mean - 50.0) * (l_mean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sc = 1.0 + 0.045 * cp_mean;
  const double sh = 1.0 + 0.015 * cp_mean * t;
  const double cp7 = std::pow(cp_mean, 7.0);
  const double rotation = -2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0))) *
                          std::sin(60.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0)) * deg);
  const double l = dl / sl;
  const double c = dc / sc;
  const double h = dh_big / sh;
  return std::sqrt(l * l + c * c + h * h + rotation * c * h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s PHOTO [CALIBRATION_FILE [EXPOSURE]]\n", argv[0]);
    return 2;
  }
  const std::string photo_path = argv[1];
  const std::string calibration_path = argc > 2 ? argv[2] : "calibration.yml";
  const double exposure = argc > 3 ? std::atof(argv[3]) : 1.0;

  const cv::Mat photo = cv::imread(photo_path);
  if (photo.empty()) {
    std::fprintf(stderr, "cannot read a photograph from %s\n", photo_path.c_str());
    return 1;
  }
  const std::vector<spectrova::PatchStatistics> patches = spectrova::detect(photo, exposure);
  if (patches.empty()) {
    std::fprintf(stderr, "no chart found in %s\n", photo_path.c_str());
    return 1;
  }
  std::printf("%s: %d x %d, %zu usable patches\n\n", photo_path.c_str(), photo.cols, photo.rows,
              patches.size());

  spectrova::Solver solver;
  solver.solve(patches);  // prints the solver's progress and report
  try {
    solver.save(calibration_path);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  const std::vector<double> luma = solver.get_luma_params();
  const cv::Mat ccm = solver.get_ccm();
  std::printf("\nluma_params:       ");
  for (double p : luma) std::printf(" % .6f", p);
  std::printf("\ncolor_matrix:      ");
  for (int r = 0; r < 3; ++r) {
    if (r > 0) std::printf("\n                   ");
    for (int c = 0; c < 3; ++c) std::printf(" % .6f", ccm.at<double>(r, c));
  }
  std::printf("\nfinal_error:        %.6g\nreference_exposure: %.6g\n", solver.get_final_error(),
              solver.get_reference_exposure());

  cv::Mat means(1, static_cast<int>(patches.size()), CV_64FC3);
  for (size_t i = 0; i < patches.size(); ++i) {
    means.at<cv::Vec3d>(static_cast<int>(i)) = patches[i].mean;
  }
  const cv::Mat calibrated = solver.infer(means);
  std::printf("\n%-23s  %-20s %6s %6s %6s %-23s  %6s  %s\n", "reference L*a*b*", "camera R G B",
              "pixels", "weight", "normal", "calibrated L*a*b*", "dE00", "centre");
  double total = 0.0;
  for (size_t i = 0; i < patches.size(); ++i) {
    const spectrova::PatchStatistics& p = patches[i];
    // The model maps to the reference exposure; undo this patch's own exposure.
    const cv::Vec3d rgb = calibrated.at<cv::Vec3d>(static_cast<int>(i)) *
                          (solver.get_reference_exposure() / p.exposure);
    const cv::Vec3d lab = lab_from_linear_srgb(rgb);
    const double difference = delta_e_2000(p.reference_lab, lab);
    total += difference;
    std::printf(
        "%7.2f %7.2f %7.2f  %6.4f %6.4f %6.4f %6d %6.3f %6s %7.2f %7.2f %7.2f  %6.2f  %.2f,%.2f\n",
        p.reference_lab[0], p.reference_lab[1], p.reference_lab[2], p.mean[0], p.mean[1], p.mean[2],
        p.pixel_count, p.reliability, p.normality_tests.overall_passes ? "yes" : "no", lab[0],
        lab[1], lab[2], difference, p.center.first, p.center.second);
  }
  std::printf("\nmean dE00 %.3f over %zu patches; calibration saved to %s\n",
              total / static_cast<double>(patches.size()), patches.size(),
              calibration_path.c_str());
  return 0;
}
