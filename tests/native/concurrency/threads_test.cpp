// detect, solve, infer, create_lut, write_cube and apply_lut share nothing
// mutable: run from several threads at once, each gives what it gives alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chart_renderer.hpp"
#include "known_camera.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/lut.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {
namespace {

constexpr int kThreads = 4;

struct Outcome {
  std::vector<cv::Vec3d> means;
  cv::Mat inferred;
  cv::Mat looked_up;
  std::string cube;
};

// A calibration from measured patches and everything made from it, as one
// thread of a caller does it.
void fit_and_export(const std::vector<PatchStatistics>& patches, const cv::Mat& rgb,
                    const std::string& cube_path, Outcome& outcome) {
  Solver solver;
  solver.solve(patches, SolveOptions{false});
  cv::Mat ramp(8, 8, CV_64FC3);
  for (int i = 0; i < 64; ++i)
    ramp.at<cv::Vec3d>(i / 8, i % 8) = cv::Vec3d(i, 63 - i, i % 7) / 63.0;
  outcome.inferred = solver.infer(ramp);
  outcome.looked_up = apply_lut(rgb, create_lut(solver, 17));
  write_cube(solver, cube_path, 9, "threads");
  std::ifstream in(cube_path);
  std::stringstream text;
  text << in.rdbuf();
  outcome.cube = text.str();
  std::filesystem::remove(cube_path);
}

std::string cube_path(int thread) {
  return (std::filesystem::temp_directory_path() /
          ("spectrova-threads-" + std::to_string(thread) + ".cube"))
      .string();
}

// Runs work(t, outcome) serially once, then on kThreads threads at once, and
// expects every concurrent outcome to equal the serial one.
template <typename Work>
void expect_concurrent_equals_serial(Work work) {
  Outcome serial;
  work(-1, serial);
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { work(t, outcomes[t]); });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outcomes[t].means, serial.means) << t;
    EXPECT_EQ(cv::norm(outcomes[t].inferred, serial.inferred, cv::NORM_INF), 0.0) << t;
    EXPECT_EQ(cv::norm(outcomes[t].looked_up, serial.looked_up, cv::NORM_INF), 0.0) << t;
    EXPECT_EQ(outcomes[t].cube, serial.cube) << t;
  }
}

// Fitting and exporting only: what the test command runs under ThreadSanitizer
// (the chart detector is OpenCV's, uninstrumented and slow there).
TEST(Threads, ConcurrentFitsAndExportsEqualSerialOnes) {
  const std::vector<PatchStatistics> patches = testing::KnownCamera().records();
  const cv::Mat rgb(48, 64, CV_8UC3, cv::Scalar(40, 120, 200));
  expect_concurrent_equals_serial(
      [&](int t, Outcome& outcome) { fit_and_export(patches, rgb, cube_path(t), outcome); });
}

TEST(Threads, ConcurrentCalibrationsFromAPhotographEqualSerialOnes) {
  const cv::Mat photo = testing::render_chart(testing::default_scene({640, 480}));
  cv::Mat rgb;
  cv::cvtColor(photo(cv::Rect(0, 0, 64, 48)), rgb, cv::COLOR_BGR2RGB);
  expect_concurrent_equals_serial([&](int t, Outcome& outcome) {
    const std::vector<PatchStatistics> patches = detect(photo);
    for (const PatchStatistics& patch : patches) outcome.means.push_back(patch.mean);
    fit_and_export(patches, rgb, cube_path(t), outcome);
  });
}

}  // namespace
}  // namespace spectrova
