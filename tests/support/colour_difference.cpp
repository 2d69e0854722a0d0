#include "colour_difference.hpp"

#include "spectrova/colour.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::testing {

cv::Vec3d linear_srgb_to_lab(const std::array<double, 3>& rgb) {
  return spectrova::linear_srgb_to_lab(cv::Vec3d(rgb[0], rgb[1], rgb[2]));
}

double ciede2000(const cv::Vec3d& lab1, const cv::Vec3d& lab2) {
  return delta_e_2000(lab1, lab2).total;
}

double calibration_difference(const std::vector<PatchStatistics>& a,
                              const std::vector<PatchStatistics>& b, const std::string& model) {
  SolveOptions options;
  options.verbose = false;
  options.model = model;
  Solver first;
  Solver second;
  first.solve(a, options);
  second.solve(b, options);
  double sum = 0.0;
  for (const PatchStatistics& patch : a) {
    const cv::Mat mean(1, 1, CV_64FC3, cv::Scalar(patch.mean[0], patch.mean[1], patch.mean[2]));
    const cv::Vec3d x = first.infer(mean).at<cv::Vec3d>(0, 0);
    const cv::Vec3d y = second.infer(mean).at<cv::Vec3d>(0, 0);
    sum +=
        ciede2000(linear_srgb_to_lab({x[0], x[1], x[2]}), linear_srgb_to_lab({y[0], y[1], y[2]}));
  }
  return sum / static_cast<double>(a.size());
}

}  // namespace spectrova::testing
