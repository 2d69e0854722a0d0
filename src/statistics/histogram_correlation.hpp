// The Henze-Zirkler pair sum G = sum_j sum_k exp(-A(x_j - x_k)) of 8-bit samples
// through the counts C(d) = sum_x H(x) H(x + d) of their histogram H at each
// integer offset d: G = sum_d C(d) exp(-A(d)), one exp per offset in use, with
// C found by Fourier transforms. A is a form in the histogram's key positions.
//
// The histogram is first cut into clusters wherever a run of empty levels
// separates its levels along some axis (a patch over an edge gives two blobs
// whose common bounding box is mostly empty); G is then the sum over pairs of
// clusters, each pair correlated in a box that holds just the two of them.
//
// Offsets at which A exceeds 64 are not counted: their terms, below e^-64
// each, add up to less than 1e-17 of G for up to 10^10 samples. A patch with
// noise of several levels spans several times the reach of the form, so this
// shrinks the transforms severalfold and keeps G exact to rounding.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "statistics/lattice_histogram.hpp"
#include "statistics/quadratic_form.hpp"

namespace spectrova::detail {

// Distinct levels of a histogram (above its `low`, in key positions) with their
// weights, and their bounding box.
struct LevelCluster {
  std::vector<std::array<int, 3>> levels;
  std::vector<double> weights;
  std::array<int, 3> low{0, 0, 0};
  std::array<int, 3> extent{0, 0, 0};
};

// G for the histogram h and the form A in its key positions.
class HistogramCorrelation {
 public:
  HistogramCorrelation(const LatticeHistogram& h, const QuadraticForm& form);

  // Expected run time in nanoseconds; infinite where some pair of clusters
  // would outgrow the memory bound of its transforms.
  double cost() const;

  // G, or nothing when the transforms lose the precision that exact counts need.
  // Each pair of clusters goes the cheaper way, through the transforms or pair
  // by pair.
  std::optional<double> pair_sum() const;

  const std::vector<LevelCluster>& clusters() const { return clusters_; }

 private:
  QuadraticForm form_;
  std::array<double, 3> reach_;
  std::vector<LevelCluster> clusters_;
};

// sum over x in a, y in b of w_x w_y exp(-A(y - x)) through the transforms, or
// nothing when they lose the precision that exact counts need. With a and b the
// same object, the sum over all ordered pairs of its levels, x = y included.
std::optional<double> transform_pair_sum(const LevelCluster& a, const LevelCluster& b,
                                         const QuadraticForm& form);

}  // namespace spectrova::detail
