#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "calibration/calibrate_steps.hpp"
#include "calibration/fit.hpp"
#include "detection/noise_floor.hpp"
#include "detection/reference_table.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

// The summaries of the results' fitted and leave-one-out errors, over all and
// over the greys.
void summarise_results(Calibration& calibration) {
  std::vector<double> fitted;
  std::vector<double> fitted_neutral;
  std::vector<double> held_out;
  std::vector<double> held_out_neutral;
  for (const PatchResult& r : calibration.results) {
    // A censored record's input is partly unknown: its errors say how the
    // calibration renders a clipped colour, not how well it predicts one, and
    // the summaries stay comparable with and without such records.
    if (r.censored != std::array<std::int8_t, 3>{0, 0, 0}) continue;
    fitted.push_back(r.fitted.total);
    if (r.neutral) fitted_neutral.push_back(r.fitted.total);
    if (!r.leave_one_out) continue;
    held_out.push_back(r.leave_one_out->total);
    if (r.neutral) held_out_neutral.push_back(r.leave_one_out->total);
  }
  calibration.fitted = summarise(fitted);
  calibration.fitted_neutral = summarise(fitted_neutral);
  calibration.leave_one_out = summarise(held_out);
  calibration.leave_one_out_neutral = summarise(held_out_neutral);
}

// A record with a channel clipped at the ceiling. A camera rolls its
// highlights off before they clip and desaturates them, so such a patch's other
// channels are not what the fit takes them for either: on the over-exposed
// photograph of tests/data, fitting its four such records as censored took the
// leave-one-out mean of its measured patches from 5.11 to 8.15. Crushed
// channels (at the floor, where a saturated colour leaves the encoded gamut)
// leave the other two as they are: the hand-held photograph's yellow and cyan
// took its mean from 4.14 to 3.62.
bool clipped_highlight(const PatchStatistics& record) {
  return record.censored[0] > 0 || record.censored[1] > 0 || record.censored[2] > 0;
}

// The detector's defaults for an 8-bit photograph, on the [0, 1] scale.
constexpr float kDefaultLowerThreshold = 0.01f;
constexpr float kDefaultUpperThreshold = 0.99f;

std::string format_multiple(double multiple) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", multiple);
  return text;
}

}  // namespace

int minimum_leave_one_out_positions(const std::string& model) {
  return Solver::minimum_patch_count(model) + 1;
}

std::optional<ErrorSummary> summarise(const std::vector<double>& errors) {
  if (errors.empty()) return std::nullopt;
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // The p-th percentile between ranks, as NumPy's default (linear) computes it.
  const auto percentile = [&](double p) {
    const double rank = p / 100.0 * static_cast<double>(n - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, n - 1);
    return sorted[below] + (rank - static_cast<double>(below)) * (sorted[above] - sorted[below]);
  };
  ErrorSummary summary;
  summary.count = n;
  double sum = 0.0;
  for (double e : sorted) sum += e;
  summary.mean = sum / static_cast<double>(n);
  summary.median = percentile(50.0);
  summary.p90 = percentile(90.0);
  summary.max = sorted.back();
  return summary;
}

std::string describe_missing(const MissingPatch& missing) {
  const std::string inside = std::to_string(missing.pixel_count);
  if (missing.pixel_count < kMinimumPatchSamples) {
    return "too few pixels (" + inside + " inside its outline, " +
           std::to_string(kMinimumPatchSamples) + " are needed)";
  }
  if (missing.clipped >= missing.dark) {
    return "clipped (" + std::to_string(missing.clipped) + " of its " + inside +
           " pixels at or above the upper threshold)";
  }
  char floor[32];
  std::snprintf(floor, sizeof floor, "%.3g", static_cast<double>(missing.lower_threshold));
  return "too dark (" + std::to_string(missing.dark) + " of its " + inside +
         " pixels at or below " +
         (missing.noise_floor
              ? "the noise floor of " + std::string(floor) + ", " +
                    format_multiple(detail::kNoiseFloorMultiple) + " times the photograph's noise)"
              : "the lower threshold of " + std::string(floor) + ")");
}

Calibration calibrate(const std::vector<Photograph>& photographs, const CalibrateOptions& options) {
  if (photographs.empty()) throw std::invalid_argument("No photographs to calibrate.");
  const int needed = Solver::minimum_patch_count(options.model);  // refuses an unknown model
  const std::vector<cv::Vec3d>& table =
      options.reference_lab.empty() ? detail::default_reference_table() : options.reference_lab;

  Calibration calibration;
  std::vector<std::vector<PatchStatistics>> fitted_per_photo;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < photographs.size(); ++i) {
    const Photograph& photo = photographs[i];
    if (options.on_detect) options.on_detect(i);
    PhotographResult found;
    // An 8-bit photograph keeps the fixed floor; a 16-bit or linear one's dark
    // patches stand above its own noise far below it.
    const bool by_noise = options.linear || photo.image.depth() == CV_16U;
    const float lower = by_noise && !photo.image.empty()
                            ? detail::noise_floor(photo.image, kDefaultLowerThreshold)
                            : kDefaultLowerThreshold;
    found.records =
        detect(photo.image, photo.exposure, lower, kDefaultUpperThreshold, options.chart_type,
               options.reference_lab.empty() ? nullptr : &options.reference_lab, &found.missing,
               options.censored);
    if (found.records.empty()) throw ChartNotFound(photo.name + ": no chart found");
    for (MissingPatch& m : found.missing) m.noise_floor = by_noise;
    for (const MissingPatch& m : found.missing) found.reasons.push_back(describe_missing(m));
    // The checks read what the photograph measured; a censored channel is a bound.
    std::vector<Finding> findings =
        detail::check_photograph(photo.name, detail::measured_only(found.records), table);
    calibration.findings.insert(calibration.findings.end(), findings.begin(), findings.end());
    std::vector<PatchStatistics> kept =
        options.filter_normal ? filter_normal(found.records) : found.records;
    kept.erase(std::remove_if(kept.begin(), kept.end(), clipped_highlight), kept.end());
    fitted_per_photo.push_back(std::move(kept));
    names.push_back(photo.name);
    calibration.photographs.push_back(std::move(found));
  }
  std::vector<PatchStatistics> fitted;
  std::vector<std::vector<PatchStatistics>> measured_per_photo;
  std::set<int> positions;
  for (const std::vector<PatchStatistics>& records : fitted_per_photo) {
    fitted.insert(fitted.end(), records.begin(), records.end());
    for (const PatchStatistics& r : records) positions.insert(r.chart_index);
    measured_per_photo.push_back(detail::measured_only(records));
  }
  calibration.positions = positions.size();
  if (fitted.empty()) throw NoPatchToFit("no patch passed the normality tests");
  const std::vector<PatchStatistics> measured = detail::measured_only(fitted);
  std::vector<Finding> counted = detail::check_patch_count(measured);
  calibration.findings.insert(calibration.findings.end(), counted.begin(), counted.end());

  if (measured.size() < static_cast<std::size_t>(needed)) {  // nothing to fit at all
    calibration.findings.push_back(
        {std::nullopt, "model-undetermined",
         std::to_string(measured.size()) + " patches cannot determine the " + options.model +
             " model (" + std::to_string(needed) + " or more are needed)"});
    return calibration;
  }
  const SolveOptions solve{options.verbose, options.model, options.linear};
  calibration.solver.solve(fitted, solve);
  if (std::optional<Finding> failed = detail::check_fit_failed(calibration.solver)) {
    calibration.findings.push_back(std::move(*failed));
    return calibration;
  }
  calibration.usable = true;

  for (std::size_t i = 0; i < fitted_per_photo.size(); ++i) {
    std::vector<PatchResult> results = detail::evaluate(calibration.solver, fitted_per_photo[i], i);
    calibration.results.insert(calibration.results.end(), results.begin(), results.end());
  }
  if (const auto errors = detail::leave_one_out(fitted, solve)) {
    for (std::size_t i = 0; i < errors->size(); ++i)
      calibration.results[i].leave_one_out = (*errors)[i];
  }
  summarise_results(calibration);
  std::vector<Finding> checked = detail::check_calibration(
      calibration.solver, names, measured_per_photo,
      calibration.leave_one_out ? std::optional<double>(calibration.leave_one_out->mean)
                                : std::nullopt);
  calibration.findings.insert(calibration.findings.end(), checked.begin(), checked.end());
  calibration.trustworthy = calibration.findings.empty();
  return calibration;
}

}  // namespace spectrova
