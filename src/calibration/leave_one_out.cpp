/*
 * Scores a calibration by leave-one-out. For each chart position, a fresh Solver is fitted to
 * every record at the other positions, and evaluate predicts the withheld records; each colour
 * difference is stored at that record's own index. evaluate maps patch means through a solved
 * Solver and rescales each by the reference exposure over the record's own. It then fills a
 * PatchResult with Lab values and a delta E 2000. The fits run in parallel, and each writes only
 * the entries of its own position, so the shared error vector needs no locking.
 */
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "calibration/calibrate_steps.hpp"

namespace spectrova::detail {

std::vector<PatchResult> evaluate(const Solver& solver, const std::vector<PatchStatistics>& records,
                                  std::size_t photo) {
  std::vector<PatchResult> results;
  if (records.empty()) return results;
  // One row holding every record's mean, so the solver infers all patches in a single call; column
  // i is record i.
  cv::Mat means(1, static_cast<int>(records.size()), CV_64FC3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    means.at<cv::Vec3d>(0, static_cast<int>(i)) = records[i].mean;
  }
  const cv::Mat calibrated = solver.infer(means);
  const double reference_exposure = solver.get_reference_exposure();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PatchStatistics& record = records[i];
    PatchResult result;
    result.photo = photo;
    result.chart_index = record.chart_index;
    result.reference_lab = record.reference_lab;
    result.measured_rgb = record.mean;
    // Rescaled to the reference exposure: with a reference of 2.0 and a record shot at 1.0, the
    // inferred value doubles.
    result.calibrated_rgb =
        calibrated.at<cv::Vec3d>(0, static_cast<int>(i)) * (reference_exposure / record.exposure);
    result.calibrated_lab = linear_srgb_to_lab(result.calibrated_rgb);
    result.fitted = delta_e_2000(record.reference_lab, result.calibrated_lab);
    result.neutral = is_neutral(record.reference_lab);
    result.passes_normality = record.normality_tests.overall_passes;
    result.reliability = record.reliability;
    result.pixel_count = record.pixel_count;
    result.corners = record.corners;
    result.censored = record.censored;
    results.push_back(std::move(result));
  }
  return results;
}

std::optional<std::vector<ColourDifference>> leave_one_out(
    const std::vector<PatchStatistics>& records, const SolveOptions& options) {
  // Every fit must keep enough measured records: a censored one counts for
  // less (Solver::solve), so only measured positions count here.
  std::set<int> distinct;
  std::set<int> measured;
  for (const PatchStatistics& record : records) {
    distinct.insert(record.chart_index);
    if (!is_censored(record)) measured.insert(record.chart_index);
  }
  // Below the model's minimum number of measured positions, nothing is fitted and no error vector
  // is returned.
  if (measured.size() < static_cast<std::size_t>(minimum_leave_one_out_positions(options.model))) {
    return std::nullopt;
  }
  // One fit per distinct position, censored ones included: with positions {3, 3, 7} there are two
  // fits, and the first keeps only the record at 7 and predicts both records at 3.
  const std::vector<int> positions(distinct.begin(), distinct.end());
  SolveOptions quiet = options;
  quiet.verbose = false;
  std::vector<ColourDifference> errors(records.size());
  std::vector<std::exception_ptr> failures(positions.size());
  // The fits are independent: one position per task, each writing only its
  // own records' errors. An exception must not leave a worker thread.
  cv::parallel_for_(cv::Range(0, static_cast<int>(positions.size())), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      try {
        std::vector<PatchStatistics> kept;
        std::vector<std::size_t> left_out;
        for (std::size_t i = 0; i < records.size(); ++i) {
          if (records[i].chart_index == positions[k]) {
            left_out.push_back(i);
          } else {
            kept.push_back(records[i]);
          }
        }
        Solver solver;
        solver.solve(kept, quiet);
        std::vector<PatchStatistics> predicted;
        for (std::size_t i : left_out) predicted.push_back(records[i]);
        std::vector<PatchResult> results;
        try {
          results = evaluate(solver, predicted, 0);
        } catch (const std::runtime_error&) {  // a non-finite fit predicts nothing
        }
        for (std::size_t j = 0; j < left_out.size(); ++j) {
          ColourDifference& e = errors[left_out[j]];
          // results[j] belongs to records[left_out[j]] because predicted was built in left_out's
          // order; when evaluate threw, the entry keeps its value-initialised state.
          if (!results.empty()) e = results[j].fitted;
          // Any non-finite total is stored as an infinite total with NaN components, one uniform
          // mark for a position the fit could not predict.
          if (!std::isfinite(e.total)) {
            e = {std::numeric_limits<double>::infinity(), std::nan(""), std::nan(""), std::nan("")};
          }
        }
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  });
  // Rethrown only after every task has finished, scanning in position order, so the lowest failing
  // position's exception reaches the caller.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return errors;
}

}  // namespace spectrova::detail
