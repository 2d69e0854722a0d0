// The two sums of the normality battery that run over all ordered pairs of
// samples: the double sum of Mardia's skewness and the pair term of the
// Henze-Zirkler statistic.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace spectrova::detail {

// T = sum_i sum_j (d_i' Q d_j)^3 with d_i = x_i - mean.
double skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                           const cv::Matx33d& q);

// G = sum_j sum_k exp(-c (x_j - x_k)' Q (x_j - x_k)), the n terms j = k included.
double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c);

// The same two sums term by term, n^2 terms each: the reference for the ones above.
double direct_skewness_double_sum(const std::vector<cv::Vec3d>& samples, const cv::Vec3d& mean,
                                  const cv::Matx33d& q);
double direct_gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q,
                                double c);

}  // namespace spectrova::detail
