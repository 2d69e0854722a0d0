// calibrate on rendered photographs of a known camera: the whole trusted
// calibration, its leave-one-out figures and the findings that refuse it.
#include "spectrova/calibrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "calibration/calibrate_steps.hpp"
#include "calibration/calibration_record.hpp"
#include "chart_renderer.hpp"
#include "expect_error.hpp"
#include "known_camera.hpp"

namespace spectrova {
namespace {

// Calibrates a single photograph given as {image, 1.0, name}, so each test can pass one image by
// name; options default to CalibrateOptions{}.
Calibration calibrate_one(const cv::Mat& image, const std::string& name,
                          const CalibrateOptions& options = {}) {
  return calibrate({{image, 1.0, name}}, options);
}

// Renders the default scene and expects an undoubted calibration of all 24 positions, then
// rebuilds position 0's leave-one-out figure by hand to show how it is formed.
TEST(Calibrate, AGoodPhotographIsTrustworthyAndPredictsEachPositionFromAFitWithoutIt) {
  const cv::Mat photo = testing::render_chart(testing::default_scene());
  const Calibration result = calibrate_one(photo, "good.png");
  EXPECT_TRUE(result.usable);
  EXPECT_TRUE(result.trustworthy);
  EXPECT_TRUE(result.findings.empty());
  ASSERT_EQ(result.results.size(), 24u);
  EXPECT_EQ(result.positions, 24u);
  EXPECT_EQ(result.solver.get_model(), kCalibrateModel);
  ASSERT_TRUE(result.leave_one_out && result.fitted);
  EXPECT_EQ(result.leave_one_out->count, 24u);
  // A patch predicted by a fit that never saw it is no better than one fitted.
  EXPECT_LE(result.fitted->mean, result.leave_one_out->mean);
  EXPECT_LT(result.leave_one_out->mean, 2.0);

  // Position 1 left out by hand gives the same figure and parts.
  std::vector<PatchStatistics> kept;
  for (const PatchStatistics& p : result.photographs[0].records) {
    if (p.chart_index != 0) kept.push_back(p);
  }
  Solver without;
  // The first SolveOptions field is the verbose flag, as SolveOptions{verbose} shows in the fit
  // tests, so this fit prints nothing and uses the same model as calibrate.
  without.solve(kept, {false, kCalibrateModel, false});
  // Scores all records of the photograph against the fit without position 0 and takes the first
  // result, which must match the calibration's leave-one-out figure for position 0 in total,
  // lightness and hue.
  const PatchResult first = detail::evaluate(without, result.photographs[0].records, 0)[0];
  ASSERT_EQ(result.results[0].chart_index, 0);
  ASSERT_TRUE(result.results[0].leave_one_out);
  const ColourDifference& loo = *result.results[0].leave_one_out;
  EXPECT_DOUBLE_EQ(loo.total, first.fitted.total);
  EXPECT_DOUBLE_EQ(loo.lightness, first.fitted.lightness);
  EXPECT_DOUBLE_EQ(loo.hue, first.fitted.hue);
}

// The neutral summary is recomputed from the per-patch leave-one-out totals of the greys, so any
// change to how summaries are formed shows up here.
TEST(Calibrate, SummariesFollowTheResults) {
  const Calibration result = calibrate_one(testing::render_chart(testing::default_scene()), "a");
  std::vector<double> greys;
  for (const PatchResult& r : result.results) {
    if (r.neutral) greys.push_back(r.leave_one_out->total);
  }
  // The default chart gives six neutral patches; with an even count the median is the mean of the
  // 3rd and 4th sorted values.
  ASSERT_EQ(greys.size(), 6u);
  ASSERT_TRUE(result.leave_one_out_neutral);
  std::sort(greys.begin(), greys.end());
  EXPECT_DOUBLE_EQ(result.leave_one_out_neutral->median, 0.5 * (greys[2] + greys[3]));
  EXPECT_DOUBLE_EQ(result.leave_one_out_neutral->max, greys.back());
  // NumPy's linear percentile: rank 0.9 * 5 = 4.5, halfway between the 5th and 6th.
  EXPECT_DOUBLE_EQ(result.leave_one_out_neutral->p90, 0.5 * (greys[4] + greys[5]));
}

// One degenerate photograph: its file name, a function that derives it from the good render, and
// the check name and reason prefix its first finding must carry.
struct Degenerate {
  const char* name;
  cv::Mat (*make)(const cv::Mat&);
  const char* check;
  const char* reason_start;
};

TEST(Calibrate, DegeneratePhotographsGiveTheirNamedFinding) {
  const std::vector<Degenerate> cases = {
      {"grey.png",
       [](const cv::Mat& good) {
         cv::Mat grey;
         // Converting to grey and back to three channels makes every pixel's channels equal, so
         // the colour check sees no spread at all.
         cv::cvtColor(good, grey, cv::COLOR_BGR2GRAY);
         cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
         return grey;
       },
       "colour", "not a colour photograph: its patches' channels differ by 0.00 of their value"},
      {"rgb.png",
       [](const cv::Mat& good) {
         cv::Mat swapped;
         // Swapping to RGB order keeps the values but exchanges red and blue, which the
         // channel-order check detects from the hues alone.
         cv::cvtColor(good, swapped, cv::COLOR_BGR2RGB);
         return swapped;
       },
       "channel-order", "the measured hues match the chart's only with red and blue swapped"},
  };
  const cv::Mat good = testing::render_chart(testing::default_scene());
  for (const Degenerate& c : cases) {
    SCOPED_TRACE(c.name);
    const Calibration result = calibrate_one(c.make(good), c.name, {});
    EXPECT_FALSE(result.trustworthy);
    ASSERT_FALSE(result.findings.empty());
    const Finding& finding = result.findings.front();
    EXPECT_EQ(finding.photo, std::optional<std::string>(c.name));
    EXPECT_EQ(finding.check, c.check);
    // rfind from position 0 returns 0 only when the reason begins with reason_start; the rest of
    // the sentence is not compared, and the full reason is printed on failure.
    EXPECT_EQ(finding.reason.rfind(c.reason_start, 0), 0u) << finding.reason;
  }
}

// A photograph so bright that too few records stay unclipped leaves no model: nothing usable, no
// results and no leave-one-out figures, only findings.
TEST(Calibrate, TooFewPatchesToFitLeaveNothingUsable) {
  testing::ChartScene scene = testing::default_scene();
  scene.patches = testing::recorded_patches(testing::KnownCamera::gamma_encoded(), 40.0);
  CalibrateOptions options;
  options.censored = true;
  const Calibration result = calibrate_one(testing::render_chart(scene), "bright.png", options);
  EXPECT_FALSE(result.usable);
  EXPECT_FALSE(result.trustworthy);
  EXPECT_FALSE(result.leave_one_out);
  EXPECT_TRUE(result.results.empty());
  ASSERT_FALSE(result.findings.empty());
  // Records with a channel clipped (at 40 times the exposure, most patches)
  // are kept but neither fitted nor counted.
  const std::vector<PatchStatistics>& records = result.photographs[0].records;
  const std::size_t fitted = static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [](const PatchStatistics& r) { return !is_censored(r); }));
  // Fewer than 7 fitted records is below what the root-polynomial model needs, so the last finding
  // must name model-undetermined and report that exact count.
  ASSERT_LT(fitted, 7u);
  EXPECT_EQ(result.findings.back().check, "model-undetermined");
  EXPECT_EQ(result.findings.back().reason,
            std::to_string(fitted) +
                " patches cannot determine the root-polynomial model (7 or more are needed)");
  // Every position the detector dropped says why.
  EXPECT_EQ(result.photographs[0].missing.size() + records.size(), 24u);
  EXPECT_EQ(result.photographs[0].reasons.size(), result.photographs[0].missing.size());
}

// For each known model with minimum patch count n, leave-one-out must be refused on n records and
// give n + 1 errors on n + 1 records.
TEST(Calibrate, LeaveOneOutNeedsOnePositionMoreThanTheFit) {
  const std::vector<PatchStatistics> records = testing::KnownCamera::gamma_encoded().records();
  for (const std::string& model : Solver::model_names()) {
    SCOPED_TRACE(model);
    const std::size_t needed = static_cast<std::size_t>(Solver::minimum_patch_count(model));
    ASSERT_EQ(minimum_leave_one_out_positions(model), static_cast<int>(needed) + 1);
    const SolveOptions options{false, model, false};
    const std::vector<PatchStatistics> few(records.begin(), records.begin() + needed);
    EXPECT_FALSE(detail::leave_one_out(few, options));
    std::vector<PatchStatistics> enough(records.begin(), records.begin() + needed + 1);
    // Chart indices 0 to n give each record its own position, so each left-out fit drops exactly
    // one record and there is one error per position.
    for (int i = 0; i <= static_cast<int>(needed); ++i) enough[i].chart_index = i;
    const auto errors = detail::leave_one_out(enough, options);
    ASSERT_TRUE(errors);
    EXPECT_EQ(errors->size(), needed + 1);
  }
}

// Empty input, a photograph without a chart and an unknown model each throw their own type with an
// exact message.
TEST(Calibrate, RefusesWhatCannotWork) {
  const cv::Mat blank(240, 320, CV_8UC3, cv::Scalar(120, 120, 120));
  testing::expect_error<std::invalid_argument>([] { calibrate({}); },
                                               "No photographs to calibrate.");
  testing::expect_error<ChartNotFound>([&] { calibrate_one(blank, "blank.png"); },
                                       "blank.png: no chart found");
  CalibrateOptions cubic;
  // The blank image would otherwise throw ChartNotFound, so expecting the model error here shows
  // the model name is checked before the chart is searched for.
  cubic.model = "cubic";
  testing::expect_error<std::invalid_argument>(
      [&] { calibrate_one(blank, "blank.png", cubic); },
      "Unknown camera model: \"cubic\" (known: log-cubic, root-polynomial)");
}

// A fit that stopped at its iteration limit is judged unconverged only while
// its cost still fell (CalibrationRecord::settled), not by the solver's
// termination flag alone: the same NO_CONVERGENCE report either way.
TEST(Calibrate, ConvergenceIsJudgedByWhetherTheCostStillFell) {
  // Both passes give the same NO_CONVERGENCE report and parameters; only settled differs, and the
  // convergence finding must appear exactly when settled is false.
  for (const bool settled : {true, false}) {
    auto record = std::make_shared<CalibrationRecord>();
    record->model = "root-polynomial";
    record->parameters = {1.0, 1.0, 0.5, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    record->fit_report =
        "Termination:                      NO_CONVERGENCE (Maximum number of "
        "iterations reached.)\n";
    record->settled = settled;
    // check_calibration is handed a Solver built straight from the record with its other three
    // arguments empty, so only the record itself can raise the finding.
    const std::vector<Finding> findings = detail::check_calibration(Solver(record), {}, {}, {});
    const bool reported = std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
      return f.check == "convergence" &&
             f.reason ==
                 "the fit did not converge (solver termination NO_CONVERGENCE, see its log)";
    });
    EXPECT_EQ(reported, !settled);
  }
}

// Each case sets the pixel counts and lower threshold of a dropped position and expects
// describe_missing's exact sentence.
TEST(Calibrate, DescribesEachMissingPosition) {
  struct Case {
    std::int32_t inside, clipped, dark;
    std::string reason;
    // 0.01 is the lower threshold the first three cases report; the last case changes it and sets
    // noise_floor, which switches the wording to the noise floor.
    float floor = 0.01f;
    bool noise_floor = false;
  };
  const std::vector<Case> cases = {
      {6, 6, 0, "too few pixels (6 inside its outline, 10 are needed)"},
      {500, 400, 100, "clipped (400 of its 500 pixels at or above the upper threshold)"},
      {500, 100, 400, "too dark (400 of its 500 pixels at or below the lower threshold of 0.01)"},
      {500, 100, 400,
       "too dark (400 of its 500 pixels at or below the noise floor of 0.000612, 4 times the "
       "photograph's noise)",
       0.000612f, true},
  };
  for (const Case& c : cases) {
    MissingPatch missing;
    missing.pixel_count = c.inside;
    missing.clipped = c.clipped;
    missing.dark = c.dark;
    missing.lower_threshold = c.floor;
    missing.noise_floor = c.noise_floor;
    EXPECT_EQ(describe_missing(missing), c.reason);
  }
}

}  // namespace
}  // namespace spectrova
