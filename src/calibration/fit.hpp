// The least-squares problem behind Solver::solve, split out so that its
// structure (residual blocks, losses, bounds) can be inspected on its own.
#pragma once

#include <array>
#include <vector>

#include <ceres/ceres.h>

#include "spectrova/records.hpp"

namespace spectrova::detail {

// Parameter blocks of the fit, at their initial values: the identity model up
// to the 1e-6 offset of the tone curve.
struct ModelParameters {
  std::array<double, 4> luma{0.0, 1.0, 0.0, 0.0};
  std::array<double, 9> matrix{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

// The mean exposure of all patches, to which every patch is normalised.
double reference_exposure(const std::vector<PatchStatistics>& patches);

// Adds one colour block per patch and one white-balance block per patch at
// positions 18 to 23 of every run of 24, with their losses, and bounds the
// matrix entries. The problem must own its cost and loss functions.
void build_problem(const std::vector<PatchStatistics>& patches, double reference_exposure,
                   ModelParameters& parameters, ceres::Problem& problem);

ceres::Solver::Options solver_options();

}  // namespace spectrova::detail
