// Time and memory of detect against the bare mcc detection it starts with, on a
// rendered 24-megapixel photograph (6000 x 4000, the chart across most of the
// frame, noise of 3 levels).
//
//   bench_detection render FILE   renders the photograph into FILE
//   bench_detection render16 FILE the same scene at 16 bits (FILE a .png or .tif)
//   bench_detection time FILE     times both on FILE, alternately, and prints medians
//   bench_detection depths FILE8 FILE16
//                                 times detect's stages on the 8-bit and the 16-bit
//                                 render, alternately: the detector (on the 8-bit
//                                 view of the 16-bit one), the sampling with the
//                                 moments, then once the normality battery of each
//                                 patch (at 16 bits within a time budget, as the
//                                 battery there may be far slower); prints medians
//                                 and ratios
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
#include "detection/chart_geometry.hpp"
#include "detection/patch_sampler.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/statistics.hpp"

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// detect's work before the battery, stage by stage: the detector on the
// photograph's 8-bit view, then each patch's samples and their moments.
struct Stages {
  double detector = 0.0;
  double sampling = 0.0;
  std::vector<std::vector<cv::Vec3d>> samples;
};

Stages detect_in_stages(const cv::Mat& photo) {
  Stages stages;
  auto start = std::chrono::steady_clock::now();
  cv::Mat view = photo;
  if (photo.depth() == CV_16U) photo.convertTo(view, CV_8U, 1.0 / 257.0);
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  if (!detector->process(view, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create())) {
    return stages;
  }
  const std::vector<cv::Point2f> corners = spectrova::detail::patch_corners_from_box(
      detector->getListColorChecker().front()->getBox(),
      spectrova::detail::chart_layout(spectrova::ChartType::MCC24));
  stages.detector = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const spectrova::detail::PatchSampler sampler(photo, 0.01f, 0.99f);
  for (size_t i = 0; i + 4 <= corners.size(); i += 4) {
    std::array<cv::Point, 4> polygon;
    for (int j = 0; j < 4; ++j) polygon[j] = cv::Point(corners[i + j]);
    stages.samples.push_back(sampler.sample(polygon));
    const cv::Mat rows(static_cast<int>(stages.samples.back().size()), 3, CV_64F,
                       stages.samples.back().data());
    cv::Mat covariance;
    cv::Mat mean;
    if (rows.rows > 1)
      cv::calcCovarMatrix(rows, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS);
  }
  stages.sampling = seconds_since(start);
  return stages;
}

// The normality battery of each patch in turn until budget seconds have
// passed; returns the seconds per patch and how many patches it ran.
std::pair<double, size_t> battery_per_patch(const std::vector<std::vector<cv::Vec3d>>& samples,
                                            double budget) {
  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < samples.size() && seconds_since(start) < budget) {
    static_cast<void>(spectrova::test_normality(samples[done], 0.01));
    ++done;
  }
  return {done == 0 ? 0.0 : seconds_since(start) / static_cast<double>(done), done};
}

spectrova::testing::ChartScene bench_scene(int depth) {
  spectrova::testing::ChartScene scene = spectrova::testing::default_scene({6000, 4000});
  scene.box = spectrova::testing::centred_box(scene.size, 0.85, 0.04);
  scene.blur_sigma = 1.5;
  scene.noise_sigma = 3.0;
  scene.depth = depth;
  return scene;
}

cv::Mat load(const std::string& path) {
  cv::Mat photo = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (photo.empty())
    std::fprintf(stderr, "cannot read %s; make it with: render %s\n", path.c_str(), path.c_str());
  return photo;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc != (mode == "depths" ? 4 : 3)) {
    std::fprintf(stderr,
                 "usage: %s render|render16|time|mcc|detect FILE\n"
                 "       %s depths FILE8 FILE16\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string path = argv[2];
  if (mode == "render" || mode == "render16") {
    const cv::Mat photo =
        spectrova::testing::render_chart(bench_scene(mode == "render" ? CV_8U : CV_16U));
    return cv::imwrite(path, photo) ? 0 : 1;
  }
  if (mode == "depths") {
    const cv::Mat photos[2] = {load(path), load(argv[3])};
    if (photos[0].empty() || photos[1].empty()) return 1;
    constexpr int kRounds = 5;
    std::vector<double> detector[2];
    std::vector<double> sampling[2];
    Stages last[2];
    for (int round = 0; round < kRounds; ++round) {
      for (int d = 0; d < 2; ++d) {
        last[d] = detect_in_stages(photos[d]);
        detector[d].push_back(last[d].detector);
        sampling[d].push_back(last[d].sampling);
        std::printf(
            "round %d, %2d bits: detector %.3f s, sampling and moments %.3f s (%zu patches)\n",
            round + 1, d == 0 ? 8 : 16, last[d].detector, last[d].sampling, last[d].samples.size());
        std::fflush(stdout);
      }
    }
    double before_battery[2];
    double battery[2];
    for (int d = 0; d < 2; ++d) {
      before_battery[d] = median(detector[d]) + median(sampling[d]);
      const auto [per_patch, ran] = battery_per_patch(last[d].samples, 120.0);
      battery[d] = per_patch * static_cast<double>(last[d].samples.size());
      std::printf(
          "%2d bits: detector %.3f s + sampling %.3f s = %.3f s; battery %.3f s a patch "
          "(%zu of %zu patches run), %.1f s for all\n",
          d == 0 ? 8 : 16, median(detector[d]), median(sampling[d]), before_battery[d], per_patch,
          ran, last[d].samples.size(), battery[d]);
      std::fflush(stdout);
    }
    std::printf("%d x %d, 16-bit / 8-bit: detector and sampling %.3f; with the battery %.3f\n",
                photos[0].cols, photos[0].rows, before_battery[1] / before_battery[0],
                (before_battery[1] + battery[1]) / (before_battery[0] + battery[0]));
    return 0;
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
