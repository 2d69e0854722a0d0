// How much searching a reduced copy of a large photograph moves its
// calibration, beside how much the full-size search moves it by itself.
//
// Each real chart photograph of tests/data is enlarged so that its shorter
// side is 3,000 pixels (a 12-megapixel frame), and once more 1% larger. On
// both, detect runs with the reduced search and with the chart detector on the
// whole photograph, and each pair of measurements is fitted (both models) and
// compared: the mean CIEDE2000 between the two calibrations over the records'
// colours.
//
//   reduced vs full      the two searches on the same photograph
//   full vs full +1%     the full-size search on the photograph and on the
//                        1%-larger one: how far the detector itself moves the
//                        calibration when the photograph barely changes
//   reduced vs reduced +1%   the same for the reduced search
// and where each search puts the patches: the mean distance of the patch
// centres from those the detector finds on the photograph as it was (at the
// size the detector works best), in the original's pixels.
//
//   bench_reduced_search
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "colour_difference.hpp"
#include "detection/detect_patches.hpp"
#include "spectrova/solver.hpp"

namespace {

using spectrova::PatchStatistics;

std::vector<PatchStatistics> detect_at(const cv::Mat& photo, int short_side) {
  return spectrova::detail::detect_patches(photo, 1.0, 0.01f, 0.99f, spectrova::ChartType::MCC24,
                                           nullptr, short_side);
}

cv::Mat enlarged(const cv::Mat& photo, double factor) {
  cv::Mat out;
  cv::resize(photo, out, cv::Size(), factor, factor, cv::INTER_CUBIC);
  return out;
}

// Mean distance between the centres of the patches both found (by chart
// position), in pixels of size.
double centre_shift(const std::vector<PatchStatistics>& found,
                    const std::vector<PatchStatistics>& original, cv::Size size) {
  double sum = 0.0;
  int count = 0;
  for (const PatchStatistics& a : found) {
    for (const PatchStatistics& b : original) {
      if (a.chart_index != b.chart_index) continue;
      sum += std::hypot((a.center.first - b.center.first) * size.width,
                        (a.center.second - b.center.second) * size.height);
      ++count;
    }
  }
  return sum / count;
}

void print_difference(const std::vector<PatchStatistics>& a, const std::vector<PatchStatistics>& b,
                      const std::string& model) {
  if (a.size() != b.size()) {
    std::printf(" %11s", "records!");
    return;
  }
  std::printf(" %11.3f", spectrova::testing::calibration_difference(a, b, model));
}

}  // namespace

int main() {
  const std::string folder = SPECTROVA_TEST_DATA_DIR "/photos/";
  std::printf("%-48s %-36s %s\n", "", "mean CIEDE2000 between calibrations",
              "centres off the original's (px)");
  std::printf("%-48s %11s %11s %11s %11s %11s\n", "", "reduced/full", "full/+1%", "reduced/+1%",
              "full", "reduced");
  for (const char* name : {"chart-hand-held.jpg", "chart-on-sheet-rotated.jpg",
                           "chart-mini-on-sheet-rotated.jpg", "chart-overexposed.jpg"}) {
    const cv::Mat original = cv::imread(folder + name);
    const double factor = 3000.0 / std::min(original.rows, original.cols);
    const cv::Mat photo = enlarged(original, factor);
    const cv::Mat larger = enlarged(original, factor * 1.01);
    const int side = spectrova::detail::kDetectionShortSide;
    const std::vector<PatchStatistics> full = detect_at(photo, 0);
    const std::vector<PatchStatistics> reduced = detect_at(photo, side);
    const std::vector<PatchStatistics> full_larger = detect_at(larger, 0);
    const std::vector<PatchStatistics> reduced_larger = detect_at(larger, side);
    const std::vector<PatchStatistics> as_taken = detect_at(original, 0);
    for (const std::string& model : spectrova::Solver::model_names()) {
      std::printf("%-32s %-15s", name, model.c_str());
      print_difference(full, reduced, model);
      print_difference(full, full_larger, model);
      print_difference(reduced, reduced_larger, model);
      std::printf(" %11.2f %11.2f\n", centre_shift(full, as_taken, original.size()),
                  centre_shift(reduced, as_taken, original.size()));
    }
  }
  return 0;
}
