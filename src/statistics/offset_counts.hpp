// The Henze-Zirkler pair sum G = sum_j sum_k exp(-A(x_j - x_k)) of 8-bit samples
// through the counts C(d) = sum_x H(x) H(x + d) of their histogram H at each
// integer offset d: G = sum_d C(d) exp(-A(d)), one exp per offset in use. Here
// C is found by adding w_u w_v per offset over the pairs of distinct levels;
// A is a form in the histogram's key positions.
#pragma once

#include "statistics/lattice_histogram.hpp"
#include "statistics/quadratic_form.hpp"

namespace spectrova::detail {

double offset_counts_pair_sum(const LatticeHistogram& h, const QuadraticForm& a);

// Expected run time in nanoseconds; infinite where the table of counts would
// outgrow its memory bound.
double offset_counts_cost(const LatticeHistogram& h);

}  // namespace spectrova::detail
