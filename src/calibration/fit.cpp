#include "calibration/fit.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "calibration/calibration_record.hpp"
#include "calibration/model_kind.hpp"
#include "calibration/residuals.hpp"
#include "spectrova/colour.hpp"
#include "spectrova/solver.hpp"

namespace spectrova {
namespace detail {
namespace {

constexpr double kHuberParameter = 3.0;
constexpr double kWhiteBalanceWeight = 0.1;
constexpr double kDiagonalBounds[2] = {0.1, 3.0};
constexpr double kOffDiagonalBounds[2] = {-1.5, 1.5};
constexpr double kUnsettledFall = 0.01;

// The weight a patch's reliability gives its blocks: reliability^2 below 1,
// and 1 otherwise (NaN included), so that no patch counts more than a fully
// reliable one.
double reliability_weight(double reliability) {
  return reliability < 1.0 ? reliability * reliability : 1.0;
}

ceres::LossFunction* color_loss(double reliability) {
  auto* huber = new ceres::HuberLoss(kHuberParameter);
  if (reliability < 1.0) {
    return new ceres::ScaledLoss(huber, reliability_weight(reliability), ceres::TAKE_OWNERSHIP);
  }
  return huber;
}

}  // namespace

// The 24-patch chart's greys lie within 1.3 of the achromatic axis and its
// least chromatic colour patch is above 14, so the rule holds whatever records
// were dropped, filtered or reordered, and for any chart whose greys are
// within this chroma.
bool is_neutral(const PatchStatistics& patch) { return spectrova::is_neutral(patch.reference_lab); }

void require_usable(const PatchStatistics& patch) {
  const auto finite = [](const cv::Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
  };
  if (!(std::isfinite(patch.exposure) && patch.exposure > 0.0)) {
    throw std::invalid_argument("A patch's exposure is not a finite number above 0.");
  }
  if (!finite(patch.reference_lab)) {
    throw std::invalid_argument("A patch's reference_lab holds a non-finite value.");
  }
  if (!finite(patch.mean)) throw std::invalid_argument("A patch's mean holds a non-finite value.");
}

std::vector<PatchStatistics> measured_only(const std::vector<PatchStatistics>& patches) {
  std::vector<PatchStatistics> measured;
  for (const PatchStatistics& patch : patches) {
    if (!is_censored(patch)) measured.push_back(patch);
  }
  return measured;
}

double reference_exposure(const std::vector<PatchStatistics>& patches) {
  // Summed as ratios to the largest, so that exposures in any units (1e-200 or
  // 1e300 as well as 1) give their mean without overflow or underflow.
  double largest = 0.0;
  for (const PatchStatistics& patch : patches) largest = std::max(largest, patch.exposure);
  double sum = 0.0;
  for (const PatchStatistics& patch : patches) sum += patch.exposure / largest;
  return sum / static_cast<double>(patches.size()) * largest;
}

void build_problem(const std::vector<PatchStatistics>& patches, double reference,
                   ModelParameters& parameters, ceres::Problem& problem) {
  double* luma = parameters.luma.data();
  double* matrix = parameters.matrix.data();
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PatchStatistics& patch = patches[i];
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<ColorCalibrationCost, 3, 4, 9>(new ColorCalibrationCost(
            patch.mean, patch.covariance, patch.reference_lab, patch.exposure, reference)),
        color_loss(patch.reliability), luma, matrix);
    if (is_neutral(patch)) {
      const double scale = kWhiteBalanceWeight * reliability_weight(patch.reliability);
      problem.AddResidualBlock(new ceres::AutoDiffCostFunction<WhiteBalanceCost, 2, 4, 9>(
                                   new WhiteBalanceCost(patch.mean, patch.exposure, reference)),
                               new ceres::ScaledLoss(nullptr, scale, ceres::TAKE_OWNERSHIP), luma,
                               matrix);
    }
  }
  for (int k = 0; k < 9; ++k) {
    const double* bounds = (k % 4 == 0) ? kDiagonalBounds : kOffDiagonalBounds;
    problem.SetParameterLowerBound(matrix, k, bounds[0]);
    problem.SetParameterUpperBound(matrix, k, bounds[1]);
  }
}

std::array<double, 2> channel_range(const std::vector<PatchStatistics>& patches) {
  std::array<double, 2> range{HUGE_VAL, -HUGE_VAL};
  for (const PatchStatistics& patch : patches) {
    for (int c = 0; c < 3; ++c) {
      if (patch.censored[c] != 0) continue;  // a bound, not a value the chart showed
      range[0] = std::min(range[0], patch.mean[c]);
      range[1] = std::max(range[1], patch.mean[c]);
    }
  }
  return range;
}

ceres::Solver::Options solver_options(bool verbose) {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 100;
  options.function_tolerance = 1e-8;
  options.gradient_tolerance = 1e-10;
  options.parameter_tolerance = 1e-10;
  options.num_threads = 1;
  options.minimizer_progress_to_stdout = verbose;
  options.logging_type = verbose ? ceres::PER_MINIMIZER_ITERATION : ceres::SILENT;
  return options;
}

}  // namespace detail

void Solver::solve(const std::vector<PatchStatistics>& patches, const SolveOptions& options) {
  if (patches.empty()) throw std::invalid_argument("Patch statistics vector is empty.");
  const detail::ModelKind& kind = detail::model_kind(options.model);
  const int needed = minimum_patch_count(options.model);
  // A censored record brings three residuals and an unknown of its own, less
  // than a measured one: only measured records count toward the minimum.
  const std::vector<PatchStatistics> measured = detail::measured_only(patches);
  if (measured.size() < static_cast<std::size_t>(needed)) {
    // Fewer observations than parameters: the solver "converges" to a perfect
    // fit that says nothing about the camera.
    const std::size_t censored = patches.size() - measured.size();
    throw std::invalid_argument(
        "A " + options.model.str() + " fit needs at least " + std::to_string(needed) +
        " patches; got " + std::to_string(measured.size()) +
        (censored > 0 ? " (and " + std::to_string(censored) + " with a censored channel)" : "") +
        ".");
  }
  for (const PatchStatistics& patch : patches) detail::require_usable(patch);

  if (options.linear && !kind.takes_linear()) {
    throw std::invalid_argument("The " + std::string(kind.name()) +
                                " model cannot take linear input; use root-polynomial.");
  }

  const std::vector<PatchStatistics>& fitted = kind.takes_censored() ? patches : measured;
  auto record = std::make_unique<CalibrationRecord>();
  record->model = kind.name();
  record->linear = options.linear;
  record->reference_exposure = detail::reference_exposure(fitted);
  const ceres::Solver::Summary summary = kind.fit(fitted, record->reference_exposure,
                                                  detail::solver_options(options.verbose), *record);
  record->final_error = summary.final_cost;
  // A fit whose last run at the iteration limit lowered its cost by less than
  // a percent sits within far less than a unit of L*a*b* of its minimum: the
  // termination flag alone does not condemn it, its errors and the model's
  // response judge it.
  record->settled =
      summary.termination_type != ceres::NO_CONVERGENCE ||
      summary.initial_cost - summary.final_cost < detail::kUnsettledFall * summary.final_cost;
  const std::array<double, 2> domain = detail::channel_range(fitted);
  record->tone_curve_domain[0] = domain[0];
  record->tone_curve_domain[1] = domain[1];
  // The summary returned comes first: the command reads its termination.
  record->fit_report = summary.FullReport() + record->fit_report;
  if (options.verbose) std::cout << record->fit_report << "\n" << std::flush;
  replace(std::move(record));
}

}  // namespace spectrova
