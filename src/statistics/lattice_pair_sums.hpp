// The Henze-Zirkler pair sum G = sum_j sum_k exp(-A(x_j - x_k)) of 8-bit samples
// through the autocorrelation C(d) = sum_x H(x) H(x + d) of their histogram H:
// G = sum_d C(d) exp(-A(d)), one exp per integer offset d in use. Both ways
// below find C exactly; A is a form in the histogram's key positions.
#pragma once

#include <optional>

#include "statistics/lattice_histogram.hpp"
#include "statistics/quadratic_form.hpp"

namespace spectrova::detail {

// C by adding w_u w_v per offset over the pairs of distinct levels.
double offset_counts_pair_sum(const LatticeHistogram& h, const QuadraticForm& a);

// C by Fourier transforms of the histogram; nothing when they lose the
// precision that an exact C needs.
std::optional<double> correlation_pair_sum(const LatticeHistogram& h, const QuadraticForm& a);

// Expected run times in nanoseconds; infinite where the method would outgrow
// its memory bound.
double offset_counts_cost(const LatticeHistogram& h);
double correlation_cost(const LatticeHistogram& h);

}  // namespace spectrova::detail
