// Time and memory of detect against the bare mcc detection it starts with, on a
// rendered 24-megapixel photograph (6000 x 4000, the chart across most of the
// frame, noise of 3 levels).
//
//   bench_detection render FILE   renders the photograph into FILE
//   bench_detection time FILE     times both on FILE, alternately, and prints medians
//   bench_detection mcc FILE      one bare detection (run under /usr/bin/time -v)
//   bench_detection detect FILE   one detect (run under /usr/bin/time -v)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/mcc.hpp>
#include <string>
#include <vector>

#include "chart_renderer.hpp"
#include "spectrova/detection.hpp"

namespace {

// The detector's own work, as detect starts it; returns the number of charts found.
size_t bare_detection(const cv::Mat& photo) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  if (!detector->process(photo, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create())) {
    return 0;
  }
  return detector->getListColorChecker().size();
}

size_t full_detection(const cv::Mat& photo) { return spectrova::detect(photo).size(); }

double seconds_of(const std::function<size_t()>& run, size_t& found) {
  const auto start = std::chrono::steady_clock::now();
  found = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

cv::Mat load(const std::string& path) {
  cv::Mat photo = cv::imread(path);
  if (photo.empty())
    std::fprintf(stderr, "cannot read %s; make it with: render %s\n", path.c_str(), path.c_str());
  return photo;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s render|time|mcc|detect FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (mode == "render") {
    spectrova::testing::ChartScene scene = spectrova::testing::default_scene({6000, 4000});
    scene.box = spectrova::testing::centred_box(scene.size, 0.85, 0.04);
    scene.blur_sigma = 1.5;
    scene.noise_sigma = 3.0;
    return cv::imwrite(path, spectrova::testing::render_chart(scene)) ? 0 : 1;
  }
  const cv::Mat photo = load(path);
  if (photo.empty()) return 1;
  size_t found = 0;
  if (mode == "mcc" || mode == "detect") {
    const double s = seconds_of(
        [&] { return mode == "mcc" ? bare_detection(photo) : full_detection(photo); }, found);
    std::printf("%s: %.2f s, %zu %s\n", mode.c_str(), s, found,
                mode == "mcc" ? "charts" : "records");
    return 0;
  }
  if (mode != "time") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  constexpr int kRounds = 5;
  std::vector<double> bare;
  std::vector<double> full;
  for (int round = 0; round < kRounds; ++round) {
    bare.push_back(seconds_of([&] { return bare_detection(photo); }, found));
    full.push_back(seconds_of([&] { return full_detection(photo); }, found));
    std::printf("round %d: mcc %.3f s, detect %.3f s (%zu records)\n", round + 1, bare.back(),
                full.back(), found);
  }
  std::printf("%d x %d: mcc median %.3f s, detect median %.3f s, ratio %.3f\n", photo.cols,
              photo.rows, median(bare), median(full), median(full) / median(bare));
  return 0;
}
