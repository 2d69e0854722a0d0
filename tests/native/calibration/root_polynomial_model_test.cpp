#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calibration/cielab.hpp"
#include "calibration/fit.hpp"
#include "calibration/model_kind.hpp"
#include "known_camera.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {
namespace {

SolveOptions root_polynomial() {
  SolveOptions options;
  options.verbose = false;
  options.model = "root-polynomial";
  return options;
}

// The model's output for one camera triple, through infer.
cv::Vec3d infer_one(const Solver& solver, const cv::Vec3d& v) {
  return solver.infer(cv::Mat(1, 1, CV_64FC3, cv::Scalar(v[0], v[1], v[2]))).at<cv::Vec3d>(0, 0);
}

// A camera of the model's own kind: two powers and a root-polynomial matrix.
cv::Vec3d known_camera_output(const cv::Vec3d& x) {
  const double g1 = 1.8, g2 = 2.6, w = 0.4;
  const double m[18] = {1.1, -0.1, 0.0, 0.05, 0.0,  -0.05, -0.05, 1.05, 0.0,
                        0.0, 0.05, 0.0, 0.0,  -0.1, 1.1,   0.0,   0.0,  0.05};
  double y[3];
  for (int c = 0; c < 3; ++c) y[c] = w * std::pow(x[c], g1) + (1 - w) * std::pow(x[c], g2);
  const double t[6] = {
      y[0], y[1], y[2], std::sqrt(y[0] * y[1]), std::sqrt(y[1] * y[2]), std::sqrt(y[0] * y[2])};
  cv::Vec3d out;
  for (int r = 0; r < 3; ++r) {
    out[r] = 0;
    for (int k = 0; k < 6; ++k) out[r] += m[6 * r + k] * t[k];
  }
  return out;
}

// The L*a*b* whose linear sRGB is rgb: the fit compares in L*a*b*, so the
// references are the known camera's outputs, converted by Newton's method on
// lab_to_linear_srgb.
cv::Vec3d lab_of(const cv::Vec3d& rgb) {
  cv::Vec3d lab(50, 0, 0);
  for (int it = 0; it < 50; ++it) {
    const std::array<double, 3> at = detail::lab_to_linear_srgb(lab.val);
    cv::Matx33d jacobian;
    for (int k = 0; k < 3; ++k) {
      cv::Vec3d step = lab;
      step[k] += 1e-6;
      const std::array<double, 3> moved = detail::lab_to_linear_srgb(step.val);
      for (int r = 0; r < 3; ++r) jacobian(r, k) = (moved[r] - at[r]) / 1e-6;
    }
    lab -= jacobian.inv() * (cv::Vec3d(at[0], at[1], at[2]) - rgb);
  }
  return lab;
}

// A chart of 24 patches of the camera's own kind, measured in full: six greys,
// then colours drawn from random.
std::vector<PatchStatistics> own_kind_chart(std::mt19937& random) {
  std::uniform_real_distribution<double> value(0.05, 0.9);
  std::vector<PatchStatistics> patches;
  for (int i = 0; i < 24; ++i) {
    PatchStatistics patch;
    patch.mean = i < 6 ? cv::Vec3d::all(0.1 + 0.15 * i)
                       : cv::Vec3d(value(random), value(random), value(random));
    patch.covariance = cv::Matx33d::eye() * 1e-4;
    patch.reference_lab = lab_of(known_camera_output(patch.mean));
    patches.push_back(patch);
  }
  return patches;
}

std::vector<PatchStatistics> own_kind_chart() {
  std::mt19937 random(5);
  return own_kind_chart(random);
}

TEST(RootPolynomialModel, RecoversACameraOfItsOwnKind) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(0.05, 0.9);
  const std::vector<PatchStatistics> patches = own_kind_chart(random);
  Solver solver;
  solver.solve(patches, root_polynomial());
  EXPECT_EQ(solver.get_model(), "root-polynomial");
  // Colours it was not fitted on come out as the camera makes them, to the
  // few tenths of a percent that the pulls on the curve cost a camera whose
  // exponents (1.8 and 2.6) differ by more than a chart alone would show.
  for (int i = 0; i < 20; ++i) {
    const cv::Vec3d x(value(random), value(random), value(random));
    const cv::Vec3d expected = known_camera_output(x);
    EXPECT_LT(cv::norm(infer_one(solver, x) - expected), 4e-3 * cv::norm(expected)) << x;
  }
}

// A patch whose camera values (truth) the photograph clipped or crushed to
// seen: the fit takes each censored channel as an unknown inside its bound,
// and finds there the curved value the camera had. Detect makes records with
// one censored channel; the fit takes two as well.
TEST(RootPolynomialModel, CensoredChannelsAreFittedInsideTheirBounds) {
  struct Case {
    const char* name;
    cv::Vec3d truth;
    cv::Vec3d seen;
    std::array<std::int8_t, 3> censored;
  };
  const std::vector<Case> cases = {
      {"red clipped", {1.3, 0.45, 0.3}, {1.0, 0.45, 0.3}, {1, 0, 0}},
      {"green clipped in some pixels", {0.35, 1.1, 0.25}, {0.35, 0.97, 0.25}, {0, 1, 0}},
      {"blue crushed", {0.7, 0.6, 0.02}, {0.7, 0.6, 0.06}, {0, 0, -1}},
      {"red and green clipped", {1.25, 1.15, 0.4}, {1.0, 1.0, 0.4}, {1, 1, 0}},
  };
  // Named, not a temporary: gcc 14 takes a reference returned for a temporary
  // argument to dangle, although the kinds are static.
  const std::string name = "root-polynomial";
  const detail::ModelKind& kind = detail::model_kind(name);
  for (const Case& c : cases) {
    std::vector<PatchStatistics> patches = own_kind_chart();
    PatchStatistics clipped;
    clipped.mean = c.seen;
    clipped.covariance = cv::Matx33d::eye() * 1e-4;
    clipped.reference_lab = lab_of(known_camera_output(c.truth));
    clipped.censored = c.censored;
    patches.push_back(clipped);
    CalibrationRecord record;
    record.model = kind.name();
    const ceres::Solver::Summary summary =
        kind.fit(patches, 1.0, detail::solver_options(false), record);
    ASSERT_TRUE(summary.IsSolutionUsable()) << c.name;
    const std::unique_ptr<const detail::PreparedModel> model = kind.prepare(record);
    std::size_t k = 0;
    for (int channel = 0; channel < 3; ++channel) {
      if (c.censored[channel] == 0) continue;
      ASSERT_LT(k, record.censored_values.size()) << c.name;
      const double fitted = record.censored_values[k++];
      double at_bound = 0.0;
      double at_truth = 0.0;
      model->curve(&c.seen[channel], &at_bound, 1);
      model->curve(&c.truth[channel], &at_truth, 1);
      EXPECT_GT(c.censored[channel] * (fitted - at_bound), 0.0) << c.name << " " << channel;
      EXPECT_NEAR(fitted, at_truth, 0.02 * at_truth + 5e-4) << c.name << " " << channel;
    }
    EXPECT_EQ(k, record.censored_values.size()) << c.name;
    // The measured colours come out as the camera makes them, as without it:
    // to 0.4% and, near black where the fit in L*a*b* weighs them least, to
    // 2e-4 (0.2 of L* on the darkest grey).
    for (const PatchStatistics& patch : own_kind_chart()) {
      double curved[3];
      double out[3];
      model->curve(patch.mean.val, curved, 3);
      model->mix(curved, out, 1);
      const cv::Vec3d expected = known_camera_output(patch.mean);
      EXPECT_LT(cv::norm(cv::Vec3d(out[0], out[1], out[2]) - expected),
                4e-3 * cv::norm(expected) + 2e-4)
          << c.name;
    }
  }
}

// The log-cubic fit leaves censored records out: the same calibration with
// and without one.
TEST(RootPolynomialModel, LogCubicLeavesCensoredRecordsOut) {
  const std::vector<PatchStatistics> measured = testing::KnownCamera().records();
  std::vector<PatchStatistics> with_clipped = measured;
  PatchStatistics clipped = measured[14];
  clipped.mean[0] = 0.999;
  clipped.censored = {1, 0, 0};
  with_clipped.insert(with_clipped.begin() + 3, clipped);
  Solver plain;
  Solver censored;
  plain.solve(measured, SolveOptions{false, "log-cubic"});
  censored.solve(with_clipped, SolveOptions{false, "log-cubic"});
  EXPECT_EQ(censored.get_luma_params(), plain.get_luma_params());
  EXPECT_EQ(cv::norm(censored.get_ccm(), plain.get_ccm(), cv::NORM_INF), 0.0);
  EXPECT_EQ(censored.get_tone_curve_domain(), plain.get_tone_curve_domain());
}

TEST(RootPolynomialModel, SaveAndLoadRoundTrip) {
  Solver fitted;
  fitted.solve(testing::KnownCamera::gamma_encoded().records(), root_polynomial());
  const std::string path = (std::filesystem::temp_directory_path() / "spectrova-rp.yml").string();
  fitted.save(path);
  Solver loaded;
  loaded.load(path);
  std::filesystem::remove(path);
  EXPECT_EQ(loaded.get_model(), "root-polynomial");
  EXPECT_EQ(loaded.get_tone_curve_domain(), fitted.get_tone_curve_domain());
  cv::Mat grid(5, 5, CV_64FC3);
  cv::randu(grid, 0.0, 2.0);
  EXPECT_EQ(cv::norm(loaded.infer(grid), fitted.infer(grid), cv::NORM_INF), 0.0);
  // The log-cubic getters have nothing to give.
  try {
    loaded.get_luma_params();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The root-polynomial model has no luma_params.");
  }
  EXPECT_THROW(loaded.get_ccm(), std::runtime_error);
  // Its own parameters are readable by name, the same after the round trip as
  // fitted, and as the file's keys hold them.
  const std::vector<ParameterBlock> blocks = loaded.parameters();
  ASSERT_EQ(blocks.size(), 3u);
  const std::vector<std::pair<std::string, std::vector<int>>> expected = {
      {"tone_curve", {3}}, {"tone_curve_domain", {2}}, {"rp_matrix", {3, 6}}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].name, expected[i].first);
    EXPECT_EQ(blocks[i].shape, expected[i].second) << blocks[i].name;
    EXPECT_EQ(blocks[i].values, fitted.parameters()[i].values) << blocks[i].name;
  }
  EXPECT_EQ(blocks[1].values, (std::vector<double>{fitted.get_tone_curve_domain().first,
                                                   fitted.get_tone_curve_domain().second}));
}

// Linear camera values: the curve stays the identity, the matrix of a camera
// that is a plain 3x3 is found again, and the file says the fit was linear
// (and reads back so); a calibration fitted otherwise writes no such key.
TEST(RootPolynomialModel, LinearInputKeepsTheIdentityCurve) {
  const cv::Matx33d camera(0.7, 0.2, 0.05, 0.1, 0.8, 0.1, 0.02, 0.15, 0.6);
  std::vector<PatchStatistics> linear = testing::KnownCamera::gamma_encoded().records();
  for (PatchStatistics& patch : linear) {
    const std::array<double, 3> target = detail::lab_to_linear_srgb(patch.reference_lab.val);
    patch.mean = camera * cv::Vec3d(target[0], target[1], target[2]);
  }
  struct Case {
    const char* name;
    std::vector<PatchStatistics> patches;
    bool linear;
  };
  const std::vector<Case> cases = {
      {"linear", linear, true}, {"gamma", testing::KnownCamera::gamma_encoded().records(), false}};
  for (const Case& c : cases) {
    SolveOptions options = root_polynomial();
    options.linear = c.linear;
    Solver solver;
    solver.solve(c.patches, options);
    const std::string path =
        (std::filesystem::temp_directory_path() / "spectrova-rp-linear.yml").string();
    solver.save(path);
    cv::FileStorage file(path, cv::FileStorage::READ);
    EXPECT_EQ(file["linear"].empty(), !c.linear) << c.name;
    Solver loaded;
    loaded.load(path);
    std::filesystem::remove(path);
    loaded.save(path);
    cv::FileStorage again(path, cv::FileStorage::READ);
    EXPECT_EQ(again["linear"].empty(), !c.linear) << c.name;
    std::filesystem::remove(path);
    if (!c.linear) continue;
    std::vector<double> curve;
    file["tone_curve"] >> curve;
    EXPECT_EQ(curve, (std::vector<double>{1.0, 1.0, 1.0}));
    // Off the chart, colours come out as the camera saw them.
    for (const cv::Vec3d& target :
         {cv::Vec3d(0.05, 0.3, 0.6), cv::Vec3d(0.8, 0.1, 0.05), cv::Vec3d(0.02, 0.02, 0.015)}) {
      const cv::Vec3d x = camera * target;
      EXPECT_LT(cv::norm(infer_one(loaded, x) - target), 1e-3 * cv::norm(target)) << target;
    }
  }
}

// The report keeps the single-power stage's own report after the final one; a
// failure there ends the fit and is the report's first termination.
TEST(RootPolynomialModel, ReportShowsTheFirstStage) {
  std::vector<PatchStatistics> broken = testing::KnownCamera::gamma_encoded().records();
  broken[3].mean[0] = 1e300;  // finite, but no power of it is
  struct Case {
    const char* name;
    std::vector<PatchStatistics> patches;
    const char* first_termination;
    int terminations;
  };
  const std::vector<Case> cases = {
      {"fitted", testing::KnownCamera::gamma_encoded().records(), "CONVERGENCE", 2},
      {"out of range", broken, "FAILURE", 1},
  };
  for (const Case& c : cases) {
    Solver solver;
    solver.solve(c.patches, root_polynomial());
    const std::string& report = solver.get_fit_report();
    const std::size_t stage1 = report.find("Stage 1, a single power");
    const std::size_t first = report.find("\nTermination:");
    ASSERT_NE(stage1, std::string::npos) << c.name;
    ASSERT_NE(first, std::string::npos) << c.name;
    const std::string line = report.substr(first + 1, report.find('\n', first + 1) - first - 1);
    EXPECT_NE(line.find(c.first_termination), std::string::npos) << c.name << ": " << line;
    int terminations = 0;
    for (std::size_t at = report.find("\nTermination:"); at != std::string::npos;
         at = report.find("\nTermination:", at + 1)) {
      ++terminations;
    }
    EXPECT_EQ(terminations, c.terminations) << c.name;
  }
}

TEST(RootPolynomialModel, LogCubicRefusesLinearInput) {
  SolveOptions options;
  options.verbose = false;
  options.linear = true;
  Solver solver;
  try {
    solver.solve(testing::KnownCamera::gamma_encoded().records(), options);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The log-cubic model cannot take linear input; use root-polynomial.");
  }
}

// Fits of little or damaged data stay finite, non-negative on the grey axis
// and increasing from 0 to 16.
TEST(RootPolynomialModel, HostileFitsStaySane) {
  const std::vector<PatchStatistics> chart = testing::KnownCamera::gamma_encoded().records();
  std::vector<PatchStatistics> clipped = chart;
  for (PatchStatistics& p : clipped) {
    for (int c = 0; c < 3; ++c) p.mean[c] = std::min(p.mean[c] * 3.0, 0.99);  // over-exposed
  }
  struct Case {
    const char* name;
    std::vector<PatchStatistics> patches;
  };
  const std::vector<Case> cases = {
      {"the fewest patches",
       {chart[1], chart[5], chart[11], chart[14], chart[18], chart[20], chart[23]}},
      {"greys and one colour",
       {chart[5], chart[18], chart[19], chart[20], chart[21], chart[22], chart[23]}},
      {"over-exposed", clipped},
  };
  for (const Case& c : cases) {
    Solver solver;
    solver.solve(c.patches, root_polynomial());
    cv::Mat lattice(17 * 17, 17, CV_64FC3);
    for (int i = 0; i < 17 * 17 * 17; ++i) {
      lattice.at<cv::Vec3d>(i / 17, i % 17) = cv::Vec3d(i % 17, i / 17 % 17, i / 289) / 16.0;
    }
    EXPECT_TRUE(cv::checkRange(solver.infer(lattice), true, nullptr, -1e6, 1e6)) << c.name;
    double previous = -1.0;
    for (double x = 0.0; x <= 16.0; x += 1.0 / 64) {
      const cv::Vec3d out = infer_one(solver, cv::Vec3d::all(x));
      const double luminance = out[0] + out[1] + out[2];
      EXPECT_TRUE(std::isfinite(luminance)) << c.name << " x=" << x;
      EXPECT_GE(luminance, previous) << c.name << " x=" << x;
      previous = luminance;
    }
  }
}

}  // namespace
}  // namespace spectrova
