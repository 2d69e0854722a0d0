// The least-squares problem behind Solver::solve, split out so that its
// structure (residual blocks, losses, bounds) can be inspected on its own.
#pragma once

#include <ceres/ceres.h>

#include <array>
#include <vector>

#include "spectrova/records.hpp"

namespace spectrova::detail {

// Parameter blocks of the fit, at their initial values: the identity model up
// to the 1e-6 offset of the tone curve.
struct ModelParameters {
  std::array<double, 4> luma{0.0, 1.0, 0.0, 0.0};
  std::array<double, 9> matrix{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

// Whether a patch's reference is one of the chart's greys: chroma
// sqrt(a*^2 + b*^2) at most 2.5. Both models pull such patches to neutral.
bool is_neutral(const PatchStatistics& patch);

// Throws std::invalid_argument unless the patch's exposure is finite and above
// 0 and its reference_lab and mean are finite (messages in solver.hpp).
void require_usable(const PatchStatistics& patch);

// The records without a censored channel, in order.
std::vector<PatchStatistics> measured_only(const std::vector<PatchStatistics>& patches);

// The mean exposure of all patches, to which every patch is normalised.
double reference_exposure(const std::vector<PatchStatistics>& patches);

// Adds one colour block per patch and one white-balance block per patch whose
// reference is neutral (chroma sqrt(a*^2 + b*^2) at most 2.5), with their
// losses, and bounds the matrix entries. The problem must own its cost and loss functions.
void build_problem(const std::vector<PatchStatistics>& patches, double reference_exposure,
                   ModelParameters& parameters, ceres::Problem& problem);

// The smallest and largest channel value over all patch means, censored
// channels aside: the domain of the tone curve.
std::array<double, 2> channel_range(const std::vector<PatchStatistics>& patches);

// verbose prints the per-iteration progress to standard output.
ceres::Solver::Options solver_options(bool verbose);

}  // namespace spectrova::detail
