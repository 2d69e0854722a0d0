/*
 * Tests the public Solver end to end. It covers what an empty or moved-from solver refuses, and
 * infer and infer_levels on whole images. It also covers save and load across formats, and each
 * way a file, a fit or a save target is refused. SolverTest gives each test its own folder, and
 * identity_file writes a calibration whose model returns each channel plus 1e-6, with a
 * final_error of 0.25. Most refusal tests load that file first and check final_error is still 0.25
 * afterwards, which shows the refused call kept the held calibration. leftovers lists temporary
 * save files, and these must be gone after every save, whether it succeeds or fails.
 */
#include "spectrova/solver.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "calibration/calibration_record.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "expect_error.hpp"
#include "known_camera.hpp"
#include "resource_limit.hpp"
#include "temporary_folder.hpp"

namespace spectrova {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::ResourceLimit;

// write puts text at path(name) and returns that path, so a test can pass it straight to load or
// save.
class SolverTest : public testing::TemporaryFolderTest {
 protected:
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }

  // A calibration file of the identity model.
  std::string identity_file() const {
    // The luma_params are the identity curve and the matrix is the identity. final_error 0.25 and
    // reference_exposure 2 are the values tests read back to tell this calibration apart from
    // others.
    return write("identity.yml",
                 "%YAML:1.0\n---\nluma_params: [ 0., 1., 0., 0. ]\n"
                 "color_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                 "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n"
                 "final_error: 0.25\nreference_exposure: 2.\n");
  }

  // Temporary files of an interrupted save.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const std::string& name : files()) {
      // rfind from position 0 can only match at the start, so this keeps the names that begin with
      // ".spectrova-".
      if (name.rfind(".spectrova-", 0) == 0) names.push_back(name);
    }
    return names;
  }
};

// A rows by cols CV_64FC3 image with every pixel set to value.
cv::Mat image(int rows, int cols, cv::Vec3d value) { return cv::Mat(rows, cols, CV_64FC3, value); }

void expect_empty(const Solver& solver) {
  const std::string message = "No calibration loaded.";
  // Every accessor must throw this same message while no calibration is held.
  expect_error<std::runtime_error>([&] { solver.get_ccm(); }, message);
  expect_error<std::runtime_error>([&] { solver.get_luma_params(); }, message);
  expect_error<std::runtime_error>([&] { solver.get_reference_exposure(); }, message);
  expect_error<std::runtime_error>([&] { solver.get_final_error(); }, message);
  expect_error<std::runtime_error>([&] { solver.infer(image(1, 1, {0.5, 0.5, 0.5})); }, message);
  // The state is checked before the image.
  expect_error<std::runtime_error>([&] { solver.infer(cv::Mat()); }, message);
  // save has its own message for the same state.
  expect_error<std::runtime_error>([&] { solver.save("unused.yml"); }, "No calibration to save.");
}

TEST_F(SolverTest, NewAndMovedFromSolversAreEmpty) {
  Solver fresh;
  expect_empty(fresh);

  Solver source;
  source.load(identity_file());
  // Moving takes the calibration and leaves source empty, as the 0.25 final_error on target shows.
  Solver target(std::move(source));
  expect_empty(source);
  EXPECT_DOUBLE_EQ(target.get_final_error(), 0.25);

  Solver assigned;
  // assigned holds a fitted calibration, which move assignment must replace with target's.
  assigned.solve(testing::KnownCamera().records());
  assigned = std::move(target);
  expect_empty(target);
  EXPECT_DOUBLE_EQ(assigned.get_final_error(), 0.25);
}

TEST_F(SolverTest, InferAppliesTheModelPerPixel) {
  Solver solver;
  solver.load(identity_file());
  cv::Mat input(2, 3, CV_64FC3);
  cv::randu(input, 0.0, 1.0);
  // The clone is kept to prove that infer writes nothing into its input.
  const cv::Mat before = input.clone();
  const cv::Mat out = solver.infer(input);
  ASSERT_EQ(out.type(), CV_64FC3);
  ASSERT_EQ(out.size(), input.size());
  // With the identity model, each output is the input plus the curve's 1e-6.
  EXPECT_LE(cv::norm(out - (input + cv::Scalar::all(1e-6)), cv::NORM_INF), 1e-15);
  EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0.0);

  // A region of a larger image is read through its row stride.
  cv::Mat large(5, 6, CV_64FC3);
  cv::randu(large, 0.0, 1.0);
  // A region 3 wide and 2 high, starting at column 1, row 2. Its rows are not contiguous in
  // memory, so infer must step through them by the parent's row stride.
  const cv::Mat roi = large(cv::Rect(1, 2, 3, 2));
  EXPECT_LE(cv::norm(solver.infer(roi) - (roi + cv::Scalar::all(1e-6)), cv::NORM_INF), 1e-15);

  // Values above 1 pass through unclipped: 2.0 gives 2.000001.
  const cv::Mat single = solver.infer(image(1, 1, {0.0, 0.25, 2.0}));
  EXPECT_EQ(single.size(), cv::Size(1, 1));
  EXPECT_NEAR(single.at<cv::Vec3d>(0, 0)[2], 2.0 + 1e-6, 1e-15);
}

TEST_F(SolverTest, InferRejectsEmptyAndForeignImages) {
  Solver solver;
  solver.load(identity_file());
  const std::string empty = "Input image is empty.";
  const std::string type = "Image must be CV_64FC3.";
  expect_error<std::invalid_argument>([&] { solver.infer(cv::Mat(0, 4, CV_64FC3)); }, empty);
  // An empty image of a foreign type is reported as empty, so emptiness is checked before type.
  expect_error<std::invalid_argument>([&] { solver.infer(cv::Mat(0, 4, CV_8UC1)); }, empty);
  expect_error<std::invalid_argument>([&] { solver.infer(cv::Mat(2, 2, CV_32FC3)); }, type);
  expect_error<std::invalid_argument>([&] { solver.infer(cv::Mat(2, 2, CV_8UC3)); }, type);
  expect_error<std::invalid_argument>([&] { solver.infer(cv::Mat(2, 2, CV_64FC1)); }, type);
}

// Every level of both integer depths, in all three channels at once and
// mixed across channels (the root-polynomial cross terms), for both models.
TEST_F(SolverTest, InferLevelsAgreesWithInferOfTheScaledImage) {
  // Each model is fitted to the same gamma-encoded chart, then checked at both integer depths.
  for (const std::string& model : Solver::model_names()) {
    Solver solver;
    SolveOptions options;
    options.verbose = false;
    options.model = model;
    solver.solve(testing::KnownCamera::gamma_encoded().records(), options);
    for (const int type : {CV_8UC3, CV_16UC3}) {
      const double peak = type == CV_8UC3 ? 255.0 : 65535.0;
      cv::Mat levels(256, 256, type);
      // randu fills [0, peak + 1), so every level up to and including peak can occur in the random
      // rows.
      cv::randu(levels, 0.0, peak + 1.0);
      for (int i = 0; i < 256; ++i) {  // row 0: greys over the whole range
        const double v = std::round(i * peak / 255.0);
        // Row 0 holds 256 greys spread evenly from 0 to peak. For 16 bits, i = 1 gives round(65535
        // / 255) = 257.
        levels.row(0).col(i).setTo(cv::Scalar::all(v));
      }
      cv::Mat scaled;
      // Dividing by peak turns levels into the values infer takes, and infer_levels must agree
      // with infer on those values.
      levels.convertTo(scaled, CV_64F, 1.0 / peak);
      const cv::Mat exact = solver.infer(scaled);
      const cv::Mat fast = solver.infer_levels(levels);
      ASSERT_EQ(fast.type(), CV_32FC3);
      cv::Mat fast64;
      fast.convertTo(fast64, CV_64F);
      // float rounding of the result, nothing more
      EXPECT_LE(cv::norm(fast64, exact, cv::NORM_INF), 1e-6 * cv::norm(exact, cv::NORM_INF))
          << model << " " << peak;
    }
  }
}

TEST_F(SolverTest, InferLevelsRejectsEmptyAndForeignImages) {
  Solver solver;
  // Without a calibration, the state is reported before the image is examined, even for a
  // well-formed image.
  expect_error<std::runtime_error>([&] { solver.infer_levels(cv::Mat(2, 2, CV_8UC3)); },
                                   "No calibration loaded.");
  solver.load(identity_file());
  const std::string type = "Image must be CV_8UC3 or CV_16UC3.";
  expect_error<std::invalid_argument>([&] { solver.infer_levels(cv::Mat(0, 4, CV_8UC3)); },
                                      "Input image is empty.");
  // Only 3-channel unsigned 8-bit and 16-bit images are accepted; doubles, single channels and
  // signed 16-bit are refused.
  expect_error<std::invalid_argument>([&] { solver.infer_levels(cv::Mat(2, 2, CV_64FC3)); }, type);
  expect_error<std::invalid_argument>([&] { solver.infer_levels(cv::Mat(2, 2, CV_8UC1)); }, type);
  expect_error<std::invalid_argument>([&] { solver.infer_levels(cv::Mat(2, 2, CV_16SC3)); }, type);
}

TEST_F(SolverTest, GetCcmReturnsACopy) {
  Solver solver;
  solver.load(identity_file());
  cv::Mat ccm = solver.get_ccm();
  ccm.at<double>(0, 0) = 42.0;
  // The 42 written into the returned matrix does not reach the solver.
  EXPECT_EQ(solver.get_ccm().at<double>(0, 0), 1.0);
}

TEST_F(SolverTest, SaveAndLoadRoundTripInEveryFormat) {
  Solver fitted;
  // Exposures of 2.0 make a reference exposure of 2.0, which every format must read back exactly.
  fitted.solve(testing::KnownCamera().records(2.0, 2.0));
  // The extension selects the format, and ".gz" on top compresses it.
  for (const std::string name : {"cal.yml", "cal.xml", "cal.json", "cal.yml.gz"}) {
    fitted.save(path(name));
    Solver loaded;
    loaded.load(path(name));
    EXPECT_EQ(loaded.get_luma_params(), fitted.get_luma_params()) << name;
    EXPECT_EQ(cv::norm(loaded.get_ccm(), fitted.get_ccm(), cv::NORM_INF), 0.0) << name;
    EXPECT_EQ(loaded.get_ccm().type(), CV_64FC1) << name;
    EXPECT_EQ(loaded.get_final_error(), fitted.get_final_error()) << name;
    EXPECT_EQ(loaded.get_reference_exposure(), 2.0) << name;
    EXPECT_EQ(loaded.get_tone_curve_domain(), fitted.get_tone_curve_domain()) << name;

    cv::FileStorage storage(path(name), cv::FileStorage::READ);
    const std::vector<std::string> keys = storage.root().keys();
    // Exactly these keys, in this order. A log-cubic calibration writes no model key, and without
    // a white balance it writes no white-balance keys either.
    EXPECT_EQ(keys, (std::vector<std::string>{"luma_params", "color_matrix", "final_error",
                                              "reference_exposure", "tone_curve_domain"}))
        << name;
  }
  std::ifstream yml(path("cal.yml"));
  std::stringstream text;
  text << yml.rdbuf();
  // YAML holds luma_params as a one-line flow sequence.
  EXPECT_NE(text.str().find("luma_params: [ "), std::string::npos) << text.str();
  EXPECT_TRUE(leftovers().empty());
}

// A raw calibration records its white balance after every other key; a file
// without it records none, and is saved again without it.
TEST_F(SolverTest, TheWhiteBalanceIsSavedLastAndReadBack) {
  Solver fitted;
  fitted.solve(testing::KnownCamera().records(2.0, 2.0), SolveOptions{false, "root-polynomial"});
  // A fit sets no white balance: the rule stays empty until set_white_balance is called.
  EXPECT_EQ(fitted.get_white_balance().rule, "");
  const cv::Mat before = fitted.infer(image(1, 1, {0.3, 0.4, 0.5}));
  fitted.set_white_balance({"chart", {2.25, 1.0, 1.5}});
  // The model stays what was fitted.
  EXPECT_EQ(cv::norm(fitted.infer(image(1, 1, {0.3, 0.4, 0.5})), before, cv::NORM_INF), 0.0);
  for (const std::string name : {"raw.yml", "raw.json", "raw.xml.gz"}) {
    fitted.save(path(name));
    Solver loaded;
    loaded.load(path(name));
    EXPECT_EQ(loaded.get_white_balance().rule, "chart") << name;
    EXPECT_EQ(loaded.get_white_balance().multipliers, (std::array<double, 3>{2.25, 1.0, 1.5}))
        << name;
    cv::FileStorage storage(path(name), cv::FileStorage::READ);
    const std::vector<std::string> keys = storage.root().keys();
    ASSERT_GE(keys.size(), 2u) << name;
    // Only the last two keys are compared, whatever precedes them.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()),
              (std::vector<std::string>{"white_balance", "white_balance_multipliers"}))
        << name;
  }
  // An empty WhiteBalance clears the setting, and a save then writes neither key.
  fitted.set_white_balance({});
  fitted.save(path("none.yml"));
  cv::FileStorage storage(path("none.yml"), cv::FileStorage::READ);
  EXPECT_TRUE(storage["white_balance"].empty());
  EXPECT_TRUE(storage["white_balance_multipliers"].empty());
  Solver loaded;
  loaded.load(identity_file());
  EXPECT_EQ(loaded.get_white_balance().rule, "");
  // A file without the keys loads with the empty rule and multipliers of 1.
  EXPECT_EQ(loaded.get_white_balance().multipliers, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST_F(SolverTest, SetWhiteBalanceRefusesWhatNoRawFileCanBeDevelopedBy) {
  Solver empty;
  // With no calibration held, the state is refused before the white balance is looked at.
  expect_error<std::runtime_error>([&] { empty.set_white_balance({"as-shot", {1.0, 1.0, 1.0}}); },
                                   "No calibration loaded.");
  Solver solver;
  solver.load(identity_file());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    WhiteBalance white_balance;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"daylight", {1.0, 1.0, 1.0}}, "Unknown white-balance rule: daylight."},
      {{"chart", {0.0, 1.0, 1.0}}, "White-balance multipliers must be finite and above 0."},
      {{"chart", {2.0, -1.0, 1.0}}, "White-balance multipliers must be finite and above 0."},
      {{"as-shot", {2.0, 1.0, nan}}, "White-balance multipliers must be finite and above 0."},
  };
  for (const Case& c : cases) {
    expect_error<std::invalid_argument>([&] { solver.set_white_balance(c.white_balance); },
                                        c.message);
    // A refused white balance leaves the previous, empty one in place.
    EXPECT_EQ(solver.get_white_balance().rule, "");
  }
  // The two accepted rules, in this order.
  EXPECT_EQ(white_balance_rules(), (std::vector<std::string>{"as-shot", "chart"}));
}

// A file written before the tone-curve domain was kept evaluates the cubic
// everywhere, as it always did, and is saved again without the key.
TEST_F(SolverTest, AFileWithoutADomainKeepsTheUnboundedCubic) {
  // The coefficients of a positive cubic. With no domain key, its values at 0 and 1/255 must come
  // from the cubic itself, not from an extension.
  const std::string file = write("old.yml",
                                 "%YAML:1.0\n---\nluma_params: [ 0.2, 2.6, 0.4, 0.05 ]\n"
                                 "color_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                                 "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n"
                                 "final_error: 0.25\nreference_exposure: 1.\n");
  Solver solver;
  solver.load(file);
  const double inf = std::numeric_limits<double>::infinity();
  // A missing domain reads as (-inf, inf), which ToneCurve treats as cubic everywhere.
  EXPECT_EQ(solver.get_tone_curve_domain(), std::make_pair(-inf, inf));
  const double luma[4] = {0.2, 2.6, 0.4, 0.05};
  for (const double x : {0.0, 1.0 / 255.0, 0.5, 1.0, 16.0}) {
    // The matrix is the identity, so the green output is the curve alone.
    const double out = solver.infer(image(1, 1, {x, x, x})).at<cv::Vec3d>(0, 0)[1];
    EXPECT_NEAR(out, detail::luma_curve(x, luma), 1e-13 * detail::luma_curve(x, luma)) << x;
  }
  solver.save(path("again.yml"));
  cv::FileStorage storage(path("again.yml"), cv::FileStorage::READ);
  // The domain key is written only when the domain is bounded.
  EXPECT_TRUE(storage["tone_curve_domain"].empty());
}

// Every file the model cannot use is refused when it is loaded, naming the
// file, and the calibration held before stays.
TEST_F(SolverTest, LoadRefusesACalibrationTheModelCannotUse) {
  const std::string luma = "luma_params: [ 0., 1., 0., 0. ]\n";
  // Builds a color_matrix node from its data, size lines and dt, by default a 3x3 of doubles.
  const auto matrix = [](const std::string& data, const std::string& size = "rows: 3\n   cols: 3",
                         const std::string& type = "d") {
    return "color_matrix: !!opencv-matrix\n   " + size + "\n   dt: " + type + "\n   data: [ " +
           data + " ]\n";
  };
  const std::string identity = matrix("1., 0., 0., 0., 1., 0., 0., 0., 1.");
  // A 3x6 rp_matrix whose first three columns form the identity, except that the first entry is
  // given as first.
  const auto rp_matrix = [](const std::string& first) {
    return "rp_matrix: !!opencv-matrix\n   rows: 3\n   cols: 6\n   dt: d\n   data: [ " + first +
           ", 0., 0., 0., 0., 0., 0., 1., 0., 0., 0., 0., 0., 0., 1., 0., 0., 0. ]\n";
  };
  const std::string rp = "model: root-polynomial\n";
  const std::string shape = "Calibration color_matrix is not a 3x3 CV_64F matrix.";
  const std::string non_finite = "Calibration holds a non-finite value.";
  const std::string domain = "tone_curve_domain is not an interval lo <= hi.";
  const std::string flat = "its response to grey is not increasing.";
  // Root-polynomial needs 3 tone_curve values plus 18 rp_matrix values, 21 in all. A missing or
  // two-value tone_curve makes the count 0.
  struct Case {
    std::string body;
    std::string reason;
  };
  // The luma [0, 1, 1, 0] case is exp(L + L²) with L = ln(x + 1e-6). At x = 0, L is about -13.8
  // and the output is near exp(177), falling to 1 at x = 1, so the grey response decreases.
  const std::vector<Case> cases = {
      // Structure.
      {"luma_params: [ 0., 1., 0. ]\n" + identity,
       "Calibration has 3 luma_params; the model needs 4."},
      {identity, "Calibration has 0 luma_params; the model needs 4."},
      {luma, shape},
      {luma + matrix("1., 0., 0., 1.", "rows: 2\n   cols: 2"), shape},
      {luma + matrix("1., 0., 0., 0., 1., 0., 0., 0., 1.", "rows: 3\n   cols: 3", "f"), shape},
      {rp + rp_matrix("1."), "Calibration holds 0 root-polynomial parameters; the model needs 21."},
      {rp + "tone_curve: [ 1., 1. ]\n" + rp_matrix("1."),
       "Calibration holds 0 root-polynomial parameters; the model needs 21."},
      {luma + identity + "tone_curve_domain: [ 0.1 ]\n", "tone_curve_domain is not two numbers."},
      {luma + identity + "tone_curve_domain: [ a, 0.9 ]\n",
       "tone_curve_domain is not two numbers."},
      {luma + identity + "tone_curve_domain: [ 0.9, 0.1 ]\n", domain},
      {luma + identity + "tone_curve_domain: [ .Nan, 0.9 ]\n", domain},
      {luma + identity + "tone_curve_domain: [ .Inf, .Inf ]\n", domain},
      // Numbers that are not numbers, in both models.
      {"luma_params: [ 0., x, 0., 0. ]\n" + identity,
       "luma_params holds a value that is not a number."},
      {luma + matrix("1., 0., 0., 0., \"1\", 0., 0., 0., 1."),
       "color_matrix holds a value that is not a number."},
      {rp + "tone_curve: [ 1., x, 0.5 ]\n" + rp_matrix("1."),
       "tone_curve holds a value that is not a number."},
      {rp + "tone_curve: [ 1., 1., 0.5 ]\n" + rp_matrix("y"),
       "rp_matrix holds a value that is not a number."},
      {luma + identity + "final_error: x\n", "final_error is not a number."},
      {luma + identity + "reference_exposure: x\n", "reference_exposure is not a number."},
      // Values the model cannot use.
      {"luma_params: [ 0., .Nan, 0., 0. ]\n" + identity, non_finite},
      {luma + matrix("-.Inf, 0., 0., 0., 1., 0., 0., 0., 1."), non_finite},
      {rp + "tone_curve: [ 1., .Inf, 0.5 ]\n" + rp_matrix("1."), non_finite},
      {"luma_params: [ 0., 1e300, 0., 0. ]\n" + identity, "its model gives a non-finite value."},
      {luma + matrix("1., 0., 0., 0., 1e308, 1e308, 0., 0., 1."),
       "its model gives a non-finite value."},
      {luma + matrix("0., 0., 0., 0., 0., 0., 0., 0., 0."), flat},  // a black picture
      {luma + matrix("1., 0., 0., 0., -1., 0., 0., 0., 1."), flat},
      // A curve that turns down in the dark.
      {"luma_params: [ 0., 1., 1., 0. ]\n" + identity, flat},
      {rp + "tone_curve: [ 1., 1., 0.5 ]\n" + rp_matrix("-1."), flat},
      // A white balance that no raw file can be developed by.
      {luma + identity + "white_balance: daylight\nwhite_balance_multipliers: [ 2., 1., 1.5 ]\n",
       "white_balance is not \"as-shot\" or \"chart\"."},
      {luma + identity + "white_balance: 2.\nwhite_balance_multipliers: [ 2., 1., 1.5 ]\n",
       "white_balance is not \"as-shot\" or \"chart\"."},
      {luma + identity + "white_balance: chart\n",
       "white_balance_multipliers is not three numbers above 0."},
      {luma + identity + "white_balance: chart\nwhite_balance_multipliers: [ 2., 1. ]\n",
       "white_balance_multipliers is not three numbers above 0."},
      {luma + identity + "white_balance: chart\nwhite_balance_multipliers: [ 2., 0., 1.5 ]\n",
       "white_balance_multipliers is not three numbers above 0."},
      {luma + identity + "white_balance: chart\nwhite_balance_multipliers: [ 2., 1., .Nan ]\n",
       "white_balance_multipliers is not three numbers above 0."},
      {luma + identity + "white_balance: chart\nwhite_balance_multipliers: [ 2., x, 1. ]\n",
       "white_balance_multipliers is not three numbers above 0."},
  };
  // Each case starts from the identity file, so a refused load can be seen to keep it.
  for (const Case& c : cases) {
    Solver solver;
    solver.load(identity_file());
    const std::string file = write("odd.yml", "%YAML:1.0\n---\n" + c.body);
    SCOPED_TRACE(c.body);
    // The reason follows a prefix that names the file.
    expect_error<std::runtime_error>([&] { solver.load(file); },
                                     "Cannot read " + file + " as a calibration: " + c.reason);
    EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25) << c.body;
  }
}

// What load would refuse is never written: a calibration whose response to
// grey does not increase (here a root-polynomial green row summing to -1)
// could not be read back, so save throws and leaves no file.
TEST_F(SolverTest, SaveRefusesWhatLoadWouldRefuse) {
  // Three tone-curve values, then the 3x6 matrix row by row. Row 1 (green) starts at index 9, so
  // index 10 is its own-channel term, here -1, and the green row sums to -1.
  auto record = std::make_shared<CalibrationRecord>();
  record->model = "root-polynomial";
  record->parameters = {1.0, 1.0, 0.5, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // The solver works from this shared record, so changing the record below changes what it saves.
  const Solver solver(record);
  const std::string target = path("flat.yml");
  expect_error<std::runtime_error>(
      [&] { solver.save(target); },
      "Cannot save " + target + " as a calibration: its response to grey is not increasing.");
  // A refused save creates nothing at the target.
  EXPECT_FALSE(std::filesystem::exists(target));
  record->parameters[10] = 1.0;
  solver.save(target);  // the same calibration with a rising green loads
  Solver loaded;
  loaded.load(target);
  EXPECT_EQ(loaded.get_model(), "root-polynomial");
}

TEST_F(SolverTest, LoadReportsADamagedFileAndKeepsTheCalibration) {
  // Found by fuzzing (fuzz/corpus/calibration_file/empty-key.yml): the key
  // ":ata" inside a matrix makes OpenCV throw std::length_error.
  const std::string damaged =
      write("empty-key.yml",
            "%YAML:1.0\n---\nluma_params: [ 0., 1., 0., 0. ]\nco]or_matrix: !!opencv-matrix\n"
            "   rows: 3\n   cols: 3\n   dt: d\n   :ata: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n"
            "final_error: 055\nreference_exposure: 1.\n");
  // Each reason is only a fragment of the message, because the first two come from the standard
  // library and OpenCV; the prefix alone is the solver's.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {damaged, "basic_string::_M_create"},
      {write("quote.yml", "%YAML:1.0\n---\nfinal_error: \"\\"), "parseValue"},
      // Also found by fuzzing (false-document-marker*): OpenCV's reader never returns.
      {write("marker.yml", "%YAML:1.0\n----a\n---\n--b\n"),
       "a line starts like a YAML document marker and is not one."},
      {write("marker2.yml", "%YAML:1.0\n----a\n-]--\n--b\n"),
       "a line starts like a YAML document marker and is not one."},
  };
  for (const auto& [file, reason] : cases) {
    Solver solver;
    solver.load(identity_file());
    try {
      solver.load(file);
      ADD_FAILURE() << "no exception for " << file;
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Cannot read " + file + " as a calibration: ";
      // A starts-with test: the prefix must open the message.
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
    EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25);
  }
}

// A log-cubic calibration's blocks are what its two getters and its domain give.
TEST_F(SolverTest, ParametersNameTheLogCubicBlocks) {
  Solver solver;
  // parameters needs a calibration, like every other accessor.
  expect_error<std::runtime_error>([&] { solver.parameters(); }, "No calibration loaded.");
  solver.solve(testing::KnownCamera().records(), SolveOptions{false});
  const std::vector<ParameterBlock> blocks = solver.parameters();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].name, "luma_params");
  EXPECT_EQ(blocks[0].shape, std::vector<int>{4});
  EXPECT_EQ(blocks[0].values, solver.get_luma_params());
  EXPECT_EQ(blocks[1].name, "color_matrix");
  EXPECT_EQ(blocks[1].shape, (std::vector<int>{3, 3}));
  const cv::Mat ccm = solver.get_ccm();
  // color_matrix values run row by row, the order Mat iteration gives for a continuous matrix.
  EXPECT_EQ(blocks[1].values, std::vector<double>(ccm.begin<double>(), ccm.end<double>()));
  EXPECT_EQ(blocks[2].name, "tone_curve_domain");
  EXPECT_EQ(blocks[2].values, (std::vector<double>{solver.get_tone_curve_domain().first,
                                                   solver.get_tone_curve_domain().second}));
}

TEST_F(SolverTest, ModelKindsAreNamedAndUnknownOnesRefused) {
  Solver solver;
  solver.load(identity_file());
  // A file without a model key is read as log-cubic.
  EXPECT_EQ(solver.get_model(), "log-cubic");  // a file without a "model" key
  EXPECT_EQ(Solver::model_names().front(), "log-cubic");

  std::string known;
  // Joins the model names with ", " to build the list the error message carries.
  for (const std::string& name : Solver::model_names()) known += (known.empty() ? "" : ", ") + name;
  const std::string unknown = "Unknown camera model: \"cubic\" (known: " + known + ")";
  // A name no model has cannot become a ModelName, so no fit can be asked of it.
  SolveOptions options;
  // Assigning the string converts it to ModelName, which throws, so options.model keeps
  // "log-cubic".
  expect_error<std::invalid_argument>([&] { options.model = "cubic"; }, unknown);
  expect_error<std::invalid_argument>([&] { Solver::minimum_patch_count("cubic"); }, unknown);
  EXPECT_EQ(options.model, ModelName("log-cubic"));
  EXPECT_EQ(ModelName().str(), "log-cubic");
  EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25);

  // A model name read from a file is checked the same way, and reported inside the load's prefix.
  const std::string file = write("cubic.yml", "%YAML:1.0\n---\nfinal_error: 1.\nmodel: cubic\n");
  expect_error<std::runtime_error>([&] { solver.load(file); },
                                   "Cannot read " + file + " as a calibration: " + unknown);
  EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25);
}

// A fit with fewer observations than parameters, or of records whose numbers
// are not numbers, would "converge" to something meaningless: refused, and the
// calibration held before stays.
TEST_F(SolverTest, SolveRefusesWhatCannotBeFitted) {
  const std::vector<PatchStatistics> chart = testing::KnownCamera().records();
  // The chart's first n records.
  const auto first = [&](std::size_t n) {
    return std::vector<PatchStatistics>(chart.begin(), chart.begin() + n);
  };
  // The whole chart with record 7 changed by change.
  const auto with = [&](const std::function<void(PatchStatistics&)>& change) {
    std::vector<PatchStatistics> patches = chart;
    change(patches[7]);
    return patches;
  };
  // Six measured records and two with a clipped channel, which count for less.
  const auto six_and_two_censored = [&] {
    // Eight records, of which two get a censored channel, so only six count toward the minimum.
    std::vector<PatchStatistics> patches = first(8);
    patches[6].censored = {1, 0, 0};
    patches[7].censored = {0, 0, -1};
    return patches;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<PatchStatistics> patches;
    std::string model;
    std::string message;
  };
  // Five patches of three channels give 15 values for the 13 log-cubic parameters (4 + 9). Seven
  // give 21 for the 21 root-polynomial ones. Censored patches are not counted toward the minimum
  // and are named separately.
  const std::vector<Case> cases = {
      {first(1), "log-cubic", "A log-cubic fit needs at least 5 patches; got 1."},
      {first(4), "log-cubic", "A log-cubic fit needs at least 5 patches; got 4."},
      {first(6), "root-polynomial", "A root-polynomial fit needs at least 7 patches; got 6."},
      {six_and_two_censored(), "root-polynomial",
       "A root-polynomial fit needs at least 7 patches; got 6 (and 2 with a censored channel)."},
      {with([&](PatchStatistics& p) { p.reference_lab[1] = nan; }), "log-cubic",
       "A patch's reference_lab holds a non-finite value."},
      {with([&](PatchStatistics& p) { p.exposure = nan; }), "root-polynomial",
       "A patch's exposure is not a finite number above 0."},
      {with([](PatchStatistics& p) { p.exposure = -1.0; }), "log-cubic",
       "A patch's exposure is not a finite number above 0."},
      {with([&](PatchStatistics& p) { p.mean[2] = HUGE_VAL; }), "log-cubic",
       "A patch's mean holds a non-finite value."},
  };
  for (const Case& c : cases) {
    Solver solver;
    solver.load(identity_file());
    expect_error<std::invalid_argument>(
        [&] {
          solver.solve(c.patches, SolveOptions{false, c.model});
        },
        c.message);
    // A refused fit keeps the identity calibration loaded before it.
    EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25) << c.message;
  }
  // The smallest fit each model takes.
  for (const std::string& model : Solver::model_names()) {
    Solver solver;
    const int fewest = Solver::minimum_patch_count(model);
    // Exactly the minimum count must fit without error.
    solver.solve(first(static_cast<std::size_t>(fewest)), SolveOptions{false, model});
    EXPECT_EQ(solver.get_model(), model);
  }
}

// Exposures in any units give the fit of their ratios; the calibration keeps
// the reference exposure in the caller's units.
TEST_F(SolverTest, ExposuresOfAnyScaleGiveTheSameFit) {
  Solver unit;
  unit.solve(testing::KnownCamera().records(), SolveOptions{false});
  // Exposures from 1e-200 up to 1e307, near the top of the double range, must give bit-identical
  // fits, so the fit depends only on their ratios.
  for (const double exposure : {1e-200, 1e200, 1e307}) {
    Solver scaled;
    scaled.solve(testing::KnownCamera().records(exposure, exposure), SolveOptions{false});
    EXPECT_EQ(scaled.get_luma_params(), unit.get_luma_params()) << exposure;
    EXPECT_EQ(cv::norm(scaled.get_ccm(), unit.get_ccm(), cv::NORM_INF), 0.0) << exposure;
    // The reference exposure keeps the caller's scale.
    EXPECT_EQ(scaled.get_reference_exposure(), exposure);
  }
}

TEST_F(SolverTest, LoadFillsMissingKeysWithDefaults) {
  Solver only_model;
  only_model.load(write("model.yml",
                        "%YAML:1.0\n---\nluma_params: [ 0., 1., 0., 0. ]\n"
                        "color_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                        "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n"));
  // A missing final_error and reference_exposure both default to 0.
  EXPECT_EQ(only_model.get_final_error(), 0.0);
  EXPECT_EQ(only_model.get_reference_exposure(), 0.0);
  const double inf = std::numeric_limits<double>::infinity();
  // A missing domain means the unbounded cubic.
  EXPECT_EQ(only_model.get_tone_curve_domain(), std::make_pair(-inf, inf));
}

TEST_F(SolverTest, LoadOfAMissingFileKeepsTheCalibration) {
  Solver solver;
  solver.load(identity_file());
  const std::string missing = path("missing.yml");
  // A file that cannot be opened gets its own message, without the "Cannot read" prefix.
  expect_error<std::runtime_error>([&] { solver.load(missing); }, "Cannot open: " + missing);
  EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25);
}

// A FIFO (which would make the reader wait for a writer), a device that never
// ends, a folder and a small compressed file that inflates beyond any
// calibration are refused before they are read whole, and the calibration held
// stays.
TEST_F(SolverTest, LoadRefusesWhatIsNoCalibrationFile) {
  const std::string fifo = path("fifo.yml");
  // mkfifo makes a named pipe; opening it to read would wait for a writer.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A calibration followed by a comment: 65 MB once inflated, 65 kB as stored.
  const std::string bomb = path("bomb.yml.gz");
  const gzFile file = gzopen(bomb.c_str(), "wb9");
  ASSERT_NE(file, nullptr);
  // Each chunk is a '#' line of 2^20 spaces, 1,048,578 bytes. 65 chunks make about 68.2 million
  // bytes, past 64 MB, while level 9 keeps the stored file small.
  const std::string comment = "#" + std::string(1 << 20, ' ') + "\n";
  for (int i = 0; i < 65; ++i) {
    ASSERT_EQ(gzwrite(file, comment.data(), static_cast<unsigned>(comment.size())),
              static_cast<int>(comment.size()));
  }
  ASSERT_EQ(gzclose(file), Z_OK);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fifo, "Not a regular file: " + fifo},
      {"/dev/zero", "Not a regular file: /dev/zero"},
      {path(""), "Not a regular file: " + path("")},
      {bomb, "Cannot read " + bomb + " as a calibration: it holds more than 64 MB once "
                                     "decompressed."},
  };
  for (const auto& [name, message] : cases) {
    Solver solver;
    solver.load(identity_file());
    // The calibration loaded before each refused name must stay.
    expect_error<std::runtime_error>([&] { solver.load(name); }, message);
    EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25) << name;
  }
}

TEST_F(SolverTest, LoadRefusesAMatrixLargerThanItsData) {
  // OpenCV would allocate the declared size before noticing the data is short.
  const std::vector<std::string> sizes = {
      "   rows: 100000\n   cols: 100000\n   dt: d\n",
      "   rows: \"x\"\n   cols: 3\n   dt: d\n",  // read by OpenCV as INT_MAX rows
      "   rows: 3\n   cols: 3\n   dt: \"512d\"\n",
  };
  // Each size header declares more than the nine values in data, and must be refused as a
  // mismatch.
  for (const std::string& size : sizes) {
    Solver solver;
    solver.load(identity_file());
    const std::string file =
        write("big.yml", "%YAML:1.0\n---\ncolor_matrix: !!opencv-matrix\n" + size +
                             "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n");
    expect_error<std::runtime_error>(
        [&] { solver.load(file); },
        "Malformed color_matrix in " + file + ": its size does not match its data.");
    EXPECT_DOUBLE_EQ(solver.get_final_error(), 0.25) << size;
  }
}

TEST_F(SolverTest, PathsWithANulCharacterAreRefused) {
  Solver solver;
  solver.load(identity_file());
  // Cut at the NUL, the path would name the file "cut" instead.
  const std::string path_with_nul = path("cut") + std::string(1, '\0') + ".yml";
  // Both save and load refuse the path, so no "cut" file appears and no temporary file is left.
  expect_error<std::invalid_argument>([&] { solver.save(path_with_nul); },
                                      "Path contains a NUL character.");
  expect_error<std::invalid_argument>([&] { solver.load(path_with_nul); },
                                      "Path contains a NUL character.");
  EXPECT_FALSE(fs::exists(path("cut")));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SolverTest, SaveToAnUnopenablePathRaises) {
  Solver solver;
  solver.load(identity_file());
  const std::string nowhere = path("no-such-folder/cal.yml");
  // The folder does not exist, so opening fails and nothing is created.
  expect_error<std::runtime_error>([&] { solver.save(nowhere); },
                                   "Failed to open file for writing: " + nowhere);
  EXPECT_FALSE(fs::exists(nowhere));
}

// A save either replaces the target whole or leaves it as it was: targets that
// are not regular files are refused before anything is written, and a write
// that fails or comes up short (a full disk, the file size limit) is an error.
TEST_F(SolverTest, FailedSaveKeepsWhatWasThere) {
  Solver solver;
  solver.load(identity_file());
  const std::string old = "%YAML:1.0\n---\nfinal_error: 7.\n";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;  // what stands at the target
    rlim_t size_limit;                             // RLIM_INFINITY: none
    std::string message;                           // before the target's path
  };
  const auto file = [&](const std::string& target) { std::ofstream(target) << old; };
  // The first four targets are refused as not regular files, including a link to /dev/null and a
  // link to nothing. The last four are existing files, one per format, saved under a 16-byte size
  // limit.
  const std::vector<Case> cases = {
      {"folder.yml", [](const std::string& t) { fs::create_directory(t); }, RLIM_INFINITY,
       "Not a regular file: "},
      {"fifo.yml", [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); },
       RLIM_INFINITY, "Not a regular file: "},
      {"null.yml", [](const std::string& t) { fs::create_symlink("/dev/null", t); }, RLIM_INFINITY,
       "Not a regular file: "},
      {"dangling.yml", [&](const std::string& t) { fs::create_symlink(path("none.yml"), t); },
       RLIM_INFINITY, "Not a regular file: "},
      {"full.yml", file, 16, "Failed while writing file: "},
      {"full.json", file, 16, "Failed while writing file: "},
      {"full.xml", file, 16, "Failed while writing file: "},
      {"full.yml.gz", file, 16, "Failed while writing file: "},
  };
  for (const Case& c : cases) {
    const std::string target = path(c.name);
    c.make(target);
    // symlink_status does not follow links, so a link is compared as a link, not as what it names.
    const fs::file_status before = fs::symlink_status(target);
    {
      // The limit holds only inside this block, so the checks after it run without a limit.
      ResourceLimit limit(RLIMIT_FSIZE, c.size_limit);
      expect_error<std::runtime_error>([&] { solver.save(target); }, c.message + target);
    }
    EXPECT_EQ(fs::symlink_status(target).type(), before.type()) << c.name;
    // A regular file at the target must still hold its old text byte for byte.
    if (fs::is_regular_file(fs::symlink_status(target))) {
      std::ifstream in(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old) << c.name;
    }
    // Neither a refusal nor a failed write may leave a temporary file behind.
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

// A symbolic link to a calibration stays a link: the file it names is replaced.
TEST_F(SolverTest, SaveThroughALinkReplacesTheFileItNames) {
  Solver solver;
  solver.load(identity_file());
  const std::string real = write("real.yml", "old");
  fs::create_symlink(real, path("link.yml"));
  solver.save(path("link.yml"));
  // The link is still a link, and the file it names now holds the identity calibration.
  EXPECT_TRUE(fs::is_symlink(path("link.yml")));
  Solver loaded;
  loaded.load(real);
  EXPECT_DOUBLE_EQ(loaded.get_final_error(), 0.25);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SolverTest, SaveReplacesAnExistingFileWhole) {
  // A 10,001-byte file is in place before the save.
  const std::string target = write("cal.yml", std::string(10000, '#') + "\n");
  Solver solver;
  solver.load(identity_file());
  solver.save(target);
  Solver loaded;
  loaded.load(target);
  EXPECT_DOUBLE_EQ(loaded.get_final_error(), 0.25);
  // Under 1000 bytes shows that none of the old '#' text remains past the end of the shorter
  // calibration.
  EXPECT_LT(fs::file_size(target), 1000u);
}

}  // namespace
}  // namespace spectrova
