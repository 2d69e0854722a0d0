// calibrate: the whole trusted calibration in one call. It finds the chart in
// each photograph, fits a camera model to every patch measured, predicts each
// chart position from a fit that never saw it, and runs the quality checks
// that decide whether the calibration can be trusted.
//
// Leave-one-out: for each chart position p measured, the model is fitted again
// to the records of every other position (in every photograph), and each
// record of p is predicted by that fit. Its CIEDE2000 against the reference is
// the error to expect on colours the calibration was not fitted to, which the
// fitted error (a patch compared with a fit that saw it) understates. A record
// at exposure e is compared after scaling the model's output by E / e, E the
// fit's reference exposure. Without one fit's worth of positions to spare
// (minimum_leave_one_out_positions) there is no honest figure, and no summary.
//
// Clipped patches: with CalibrateOptions::censored (the default, and the
// command's), calibrate asks detect for records of patches with one channel
// clipped or crushed; without it they stay missing. A crushed channel
// (at the floor: a saturated colour the encoding cannot hold) leaves the other
// two good, and the root-polynomial fit takes it as an unknown within its
// bound. A channel clipped at the ceiling does not: cameras roll highlights off
// and desaturate them near the clip, so such records stay in the photograph's
// records but out of the fit (and of the results), as filter_normal leaves
// records out. The fitted ones' input is partly unknown, so they get errors
// like every record, marked
// by PatchResult::censored, but the summaries (fitted and leave-one-out), the
// checks on photographs and the counts of positions and greys are over the
// measured records alone, as without them.
//
// Findings: each quality check that fails gives one sentence naming the
// photograph concerned (none for the calibration as a whole), with its check:
//   "colour"           the photograph carries no colour (a grey image read as RGB)
//   "channel-order"    its hues match the chart only with red and blue swapped
//   "grey-order"       its greys do not darken from white to black
//   "patch-count"      fewer chart positions than a model can predict others from
//   "grey-count"       fewer greys than white balance needs
//   "exposure"         after exposure normalisation the photographs disagree
//   "tone-curve"       the fitted tone curve falls somewhere over the greys' range
//   "convergence"      the solver stopped without converging
//   "leave-one-out"    the leave-one-out mean is too large to trust predictions
//   "model-undetermined", "fit-failed"  nothing usable was fitted (usable false)
// The calibration is trustworthy when there is no finding at all.
//
//   std::vector<spectrova::Photograph> photos{{cv::imread("chart.png"), 1.0, "chart.png"}};
//   spectrova::Calibration result = spectrova::calibrate(photos);
//   for (const auto& f : result.findings) std::cerr << f.reason << '\n';
//   if (result.trustworthy) result.solver.save("camera.yml");
//   double expected = result.leave_one_out->mean;  // absent below the minimum
//
// Defaults: calibrate fits the root-polynomial model (kCalibrateModel), the
// more accurate off the chart (bench/model_accuracy.py); Solver::solve on its
// own keeps fitting log-cubic (SolveOptions::model), the library's first model.
//
// Threads: the leave-one-out fits are independent and run on OpenCV's threads
// (cv::setNumThreads, Python's set_num_threads, bounds them); each is one
// Ceres fit on one thread, so the result does not depend on the thread count.
//
// Errors: std::invalid_argument "No photographs to calibrate." and, before any
// chart is looked for, "Unknown camera model: ..."; whatever detect throws for
// a photograph (an exposure that is not above 0, an image type it refuses) and
// Solver::solve for the options ("The log-cubic model cannot take linear
// input; use root-polynomial."); ChartNotFound name + ": no chart found";
// NoPatchToFit "no patch passed the normality tests" (filter_normal left nothing).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "spectrova/colour.hpp"
#include "spectrova/export.hpp"
#include "spectrova/records.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {

// The model calibrate fits unless told otherwise.
inline constexpr const char* kCalibrateModel = "root-polynomial";

// One photograph of the chart: BGR pixels (CV_8UC3 or CV_16UC3, as detect
// takes them), its relative exposure, and the name findings call it by.
struct Photograph {
  cv::Mat image;
  double exposure = 1.0;
  std::string name;
};

struct CalibrateOptions {
  std::string model = kCalibrateModel;
  // The photographs' values are linear (see SolveOptions::linear).
  bool linear = false;
  // Fit only the patches that pass the normality tests (filter_normal).
  bool filter_normal = false;
  // Ask detect for records of patches with one channel clipped or crushed
  // (detect's censored): the fit takes a crushed channel as a bound, and
  // leaves records clipped at the ceiling out (above). On by default for
  // every caller: the command, spectrova.calibrate and this call agree.
  // detect's own censored stays off: measuring returns measured records.
  bool censored = true;
  // The chart to find, and its references in chart order (empty: built in);
  // handed to detect unchanged.
  ChartType chart_type = ChartType::MCC24;
  std::vector<cv::Vec3d> reference_lab;
  // Print the main fit's progress and report (the leave-one-out fits are quiet).
  bool verbose = false;
  // Called with a photograph's index before the chart is looked for in it.
  std::function<void(std::size_t)> on_detect;
};

// One record of one photograph, as the calibration reproduces it.
struct PatchResult {
  std::size_t photo = 0;  // index of the photograph
  int chart_index = -1;   // 0-based chart position
  cv::Vec3d reference_lab;
  cv::Vec3d measured_rgb;    // camera RGB in [0, 1]
  cv::Vec3d calibrated_rgb;  // linear sRGB, normalised to the reference exposure
  cv::Vec3d calibrated_lab;
  ColourDifference fitted;
  std::optional<ColourDifference> leave_one_out;  // absent without a summary
  bool neutral = false;                           // is_neutral(reference_lab)
  // The record's own: its normality verdict, weight, pixels and outline.
  bool passes_normality = false;
  double reliability = 1.0;
  std::int32_t pixel_count = 0;
  std::vector<cv::Point2f> corners;
  // The record's censored channels (records.hpp). Such a record's input is
  // partly unknown: its errors are those of the clipped colour as the
  // calibration renders it, and the summaries leave them out.
  std::array<std::int8_t, 3> censored{0, 0, 0};
};

// Mean, median, 90th percentile (linear interpolation between ranks) and maximum.
struct ErrorSummary {
  std::size_t count = 0;
  double mean = 0.0;
  double median = 0.0;
  double p90 = 0.0;
  double max = 0.0;
};

struct Finding {
  std::optional<std::string> photo;  // the photograph's name; none for the whole calibration
  std::string check;                 // which check (see above)
  std::string reason;
};

struct PhotographResult {
  std::vector<PatchStatistics> records;  // as detected, before any filtering
  std::vector<MissingPatch> missing;     // the chart positions without a record
  std::vector<std::string> reasons;      // describe_missing of each, in that order
};

struct Calibration {
  Solver solver;  // holds no calibration when usable is false
  bool usable = false;
  bool trustworthy = false;
  std::vector<PhotographResult> photographs;
  std::vector<PatchResult> results;  // every fitted record, photograph after photograph
  std::size_t positions = 0;         // distinct chart positions fitted
  // Over every result and over the greys' (absent when empty); the
  // leave-one-out ones also absent below the minimum number of positions.
  std::optional<ErrorSummary> leave_one_out;
  std::optional<ErrorSummary> leave_one_out_neutral;
  std::optional<ErrorSummary> fitted;
  std::optional<ErrorSummary> fitted_neutral;
  std::vector<Finding> findings;
};

// Thrown when a photograph shows no chart detect finds.
class SPECTROVA_API ChartNotFound : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when filtering leaves no patch to fit.
class SPECTROVA_API NoPatchToFit : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

SPECTROVA_API Calibration calibrate(const std::vector<Photograph>& photographs,
                                    const CalibrateOptions& options = {});

// The fewest chart positions leave-one-out reports on for the model: a fit
// without one of them must still have Solver::minimum_patch_count(model).
SPECTROVA_API int minimum_leave_one_out_positions(const std::string& model);

// Why detect made no record of a chart position: its pixels clipped (more at
// or above the upper threshold than at or below the lower), too dark, or fewer
// than kMinimumPatchSamples inside its outline.
SPECTROVA_API std::string describe_missing(const MissingPatch& missing);

// The summary of a list of errors; none for an empty list.
SPECTROVA_API std::optional<ErrorSummary> summarise(const std::vector<double>& errors);

}  // namespace spectrova
