// detect, solve, infer, create_lut, write_cube and apply_lut share nothing
// mutable: run from several threads at once, each gives what it gives alone.
#include <gtest/gtest.h>

#include <atomic>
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
#include "statistics/patch_verdicts.hpp"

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

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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

// What every reader of a shared Solver makes of the calibration it holds.
struct Readings {
  cv::Mat inferred, levels, encoded, quantised, looked_up;
  std::string cube;
};

Readings read_calibration(const Solver& solver, const cv::Mat& ramp, const cv::Mat& rgb8,
                          const cv::Mat& rgb16, const std::string& cube) {
  Readings r;
  r.inferred = solver.infer(ramp);
  r.levels = solver.infer_levels(rgb16);
  encode_photo(solver, rgb16, r.encoded, CV_32F);
  LutOptions srgb;
  srgb.encoding = OutputEncoding::srgb_display;
  encode_photo(solver, rgb8, r.quantised, CV_8U, srgb);  // through the level quantiser
  r.looked_up = apply_lut(rgb8, create_lut(solver, 9));
  write_cube(solver, cube, 5, "shared");
  r.cube = read_text(cube);
  return r;
}

bool equal(const cv::Mat& x, const cv::Mat& y) {
  return x.size() == y.size() && x.type() == y.type() && cv::norm(x, y, cv::NORM_INF) == 0.0;
}

bool same(const Readings& a, const Readings& b) {
  return equal(a.inferred, b.inferred) && equal(a.levels, b.levels) &&
         equal(a.encoded, b.encoded) && equal(a.quantised, b.quantised) &&
         equal(a.looked_up, b.looked_up) && a.cube == b.cube;
}

// Whether every call's result is one of the calibrations' (each call takes the
// calibration held when it starts, so successive calls may take different ones).
bool each_one_of(const Readings& r, const Readings& a, const Readings& b) {
  const auto either = [&](cv::Mat Readings::*field) {
    return equal(r.*field, a.*field) || equal(r.*field, b.*field);
  };
  return either(&Readings::inferred) && either(&Readings::levels) && either(&Readings::encoded) &&
         either(&Readings::quantised) && either(&Readings::looked_up) &&
         (r.cube == a.cube || r.cube == b.cube);
}

// One Solver shared by readers while another thread keeps replacing its
// calibration, by solve and by load, between the two models: every call's
// result is wholly one calibration's, never a mix, a freed one or a crash.
TEST(Threads, ConcurrentFitsAndExportsOnASolverBeingReplaced) {
  const std::vector<PatchStatistics> patches = testing::KnownCamera().records();
  cv::Mat ramp(4, 16, CV_64FC3), rgb16(4, 16, CV_16UC3);
  for (int i = 0; i < 64; ++i) {
    const cv::Vec3d v = cv::Vec3d(i, 63 - i, i % 7) / 63.0;
    ramp.at<cv::Vec3d>(i / 16, i % 16) = v;
    rgb16.at<cv::Vec3w>(i / 16, i % 16) = cv::Vec3w(v * 65535.0);
  }
  cv::Mat rgb8;
  rgb16.convertTo(rgb8, CV_8U, 1.0 / 257.0);

  const std::vector<std::string> models = Solver::model_names();
  std::vector<std::string> files;
  std::vector<Readings> expected;
  for (const std::string& model : models) {
    Solver solver;
    solver.solve(patches, SolveOptions{false, model});
    files.push_back(cube_path(-10 - static_cast<int>(files.size())) + ".yml");
    solver.save(files.back());
    expected.push_back(read_calibration(solver, ramp, rgb8, rgb16, cube_path(-1)));
  }
  ASSERT_FALSE(same(expected[0], expected[1]));

  // Our threads are the subject: OpenCV's own pool (uninstrumented, so its
  // hand-offs look like races to ThreadSanitizer) runs each loop inline.
  const int pool = cv::getNumThreads();
  cv::setNumThreads(1);
  Solver shared;
  shared.load(files[0]);
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (int i = 0; i < 8; ++i) {
      const std::size_t m = static_cast<std::size_t>(i) % models.size();
      if (i % 4 < 2) {
        shared.solve(patches, SolveOptions{false, models[m]});
      } else {
        shared.load(files[m]);
      }
    }
    done = true;
  });
  std::vector<int> matches(kThreads, 0), readings(kThreads, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      do {
        const Readings r = read_calibration(shared, ramp, rgb8, rgb16, cube_path(t));
        matches[t] += each_one_of(r, expected[0], expected[1]);
        ++readings[t];
      } while (!done);
    });
  }
  replacer.join();
  for (std::thread& reader : readers) reader.join();
  cv::setNumThreads(pool);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(matches[t], readings[t]) << t;
    std::filesystem::remove(cube_path(t));
  }
  for (const std::string& file : files) std::filesystem::remove(file);
  std::filesystem::remove(cube_path(-1));
}

// The statistics battery over patches from several threads at once.
TEST(Threads, ConcurrentPatchVerdictsEqualSerialOnes) {
  std::vector<std::vector<cv::Vec3d>> samples(6, std::vector<cv::Vec3d>(400));
  cv::RNG rng(7);
  for (auto& set : samples) {
    for (cv::Vec3d& x : set) {
      x = cv::Vec3d(0.4 + rng.gaussian(0.02), 0.4 + rng.gaussian(0.02), rng.uniform(0.4, 0.45));
    }
  }
  std::vector<detail::PatchSampleSet> sets;
  for (const auto& s : samples) {
    detail::PatchSampleSet set;
    set.samples = &s;
    cv::Mat data(static_cast<int>(s.size()), 3, CV_64F, const_cast<cv::Vec3d*>(s.data()));
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(data, covariance, mean,
                        cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE);
    set.mean = cv::Vec3d(mean.ptr<double>());
    set.covariance = cv::Matx33d(covariance.ptr<double>()) * (s.size() / (s.size() - 1.0));
    sets.push_back(set);
  }
  // As above: the threads under test are ours, OpenCV's pool runs inline.
  const int pool = cv::getNumThreads();
  cv::setNumThreads(1);
  const std::vector<detail::PatchVerdict> serial = detail::patch_verdicts(sets, 0.01);
  std::vector<std::vector<detail::PatchVerdict>> concurrent(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { concurrent[t] = detail::patch_verdicts(sets, 0.01); });
  }
  for (std::thread& thread : threads) thread.join();
  cv::setNumThreads(pool);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(concurrent[t].size(), serial.size());
    for (std::size_t i = 0; i < serial.size(); ++i) {
      EXPECT_EQ(concurrent[t][i].reliability, serial[i].reliability) << t << " " << i;
      EXPECT_EQ(concurrent[t][i].normality_tests.overall_passes,
                serial[i].normality_tests.overall_passes)
          << t << " " << i;
    }
  }
}

}  // namespace
}  // namespace spectrova
