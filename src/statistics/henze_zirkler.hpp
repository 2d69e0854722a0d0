// The pieces of the Henze-Zirkler test around its two sums, for tests that
// form the sums another way.
#pragma once

#include <opencv2/core.hpp>

namespace spectrova::detail {

// Q, the pseudo-inverse (SVD) of the covariance rescaled to divisor n.
cv::Matx33d henze_zirkler_inverse(const cv::Matx33d& covariance, double n);

// b = beta^2, beta = (1/sqrt 2) (7n/4)^(1/7).
double henze_zirkler_smoothing(double n);

// The p-value from the pair sum G = sum_jk exp(-(b/2) |x_j - x_k|_Q^2) and the
// sample sum E = sum_j exp(-b / (2 (1+b)) |x_j - mean|_Q^2) of n samples.
double henze_zirkler_p_value(double n, double pair_sum, double sample_sum);

}  // namespace spectrova::detail
