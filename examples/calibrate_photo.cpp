// Calibrates a camera from a photograph of the 24-patch chart: detects the
// chart, fits the camera model to every usable patch, saves the calibration
// and prints the fitted parameters and, patch by patch, what was measured and
// how far the calibrated colour lies from the chart's reference.
//
//   calibrate_photo PHOTO [CALIBRATION_FILE [EXPOSURE]]
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

#include "colour_difference.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/solver.hpp"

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
    const cv::Vec3d lab = spectrova::testing::linear_srgb_to_lab({rgb[0], rgb[1], rgb[2]});
    const double difference = spectrova::testing::ciede2000(lab, p.reference_lab);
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
