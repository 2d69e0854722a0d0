#include "statistics/histogram_correlation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "direct_sums.hpp"
#include "sample_sets.hpp"

namespace spectrova {
namespace {

// 8-bit samples around each of the colours in turn.
std::vector<cv::Vec3d> blobs(const std::vector<cv::Vec3d>& colours, double noise, int n) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0, noise);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double level = colours[i % colours.size()][c] + normal(generator);
      samples[i][c] = std::round(std::clamp(level, 0.0, 255.0)) / 255.0;
    }
  }
  return samples;
}

struct ClusterCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
  std::size_t clusters;
};

TEST(HistogramCorrelation, TransformsMatchTheDirectSumOverClusters) {
  const cv::Vec3d grey(120, 120, 120);
  const std::vector<ClusterCase> cases = {
      {"one colour", blobs({grey}, 3.0, 600), 1},
      // Eight empty levels between the blobs split them; seven do not.
      {"two colours, gap 8", {grey / 255.0, (grey + cv::Vec3d(9, 0, 0)) / 255.0}, 2},
      {"two colours, gap 7", {grey / 255.0, (grey + cv::Vec3d(8, 0, 0)) / 255.0}, 1},
      {"two colours over an edge", blobs({grey, {200, 60, 140}}, 2.0, 600), 2},
      {"three colours", blobs({grey, {200, 60, 140}, {30, 150, 125}}, 1.5, 600), 3},
  };
  for (const ClusterCase& c : cases) {
    detail::LatticeHistogram h;
    ASSERT_TRUE(detail::lattice_histogram(c.samples, h)) << c.name;
    cv::Matx33d q;
    cv::invert(testing::sample_covariance(c.samples) + cv::Matx33d::eye() * 1e-6, q,
               cv::DECOMP_SVD);
    const detail::HistogramCorrelation correlation(h, detail::QuadraticForm(q, 2.0, h.channels));
    EXPECT_EQ(correlation.clusters().size(), c.clusters) << c.name;

    // Every pair of clusters through the transforms, whichever way pair_sum would
    // take. At the larger scale the form's reach is a fraction of the spread of
    // a cluster and of the distance between two: offsets beyond it go uncounted.
    const std::vector<detail::LevelCluster>& clusters = correlation.clusters();
    for (double scale : {2.0, 32.0}) {
      const detail::QuadraticForm form(q, scale, h.channels);
      const double direct = testing::direct_gaussian_pair_sum(c.samples, q, scale);
      double sum = 0.0;
      for (std::size_t i = 0; i < clusters.size(); ++i) {
        for (std::size_t j = i; j < clusters.size(); ++j) {
          const std::optional<double> block =
              detail::transform_pair_sum(clusters[i], clusters[j], form);
          ASSERT_TRUE(block.has_value())
              << c.name << ", c = " << scale << ", clusters " << i << ", " << j;
          sum += i == j ? *block : 2.0 * *block;
        }
      }
      EXPECT_NEAR(sum, direct, 1e-9 * direct) << c.name << ", c = " << scale;
    }
  }
}

}  // namespace
}  // namespace spectrova
