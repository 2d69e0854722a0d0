#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "statistics/quadratic_sums.hpp"

namespace spectrova::detail {

namespace {

// The exponent's quadratic form with the off-diagonal pairs folded together;
// only the symmetric part of Q counts.
struct QuadraticForm {
  double xx, yy, zz, xy, xz, yz;

  explicit QuadraticForm(const cv::Matx33d& q, double scale)
      : xx(scale * q(0, 0)),
        yy(scale * q(1, 1)),
        zz(scale * q(2, 2)),
        xy(scale * (q(0, 1) + q(1, 0))),
        xz(scale * (q(0, 2) + q(2, 0))),
        yz(scale * (q(1, 2) + q(2, 1))) {}

  double operator()(double x, double y, double z) const {
    return x * (xx * x + xy * y + xz * z) + y * (yy * y + yz * z) + zz * z * z;
  }
};

// Distinct sample values with their multiplicities; the pair sum over samples
// is the weighted pair sum over them.
struct WeightedPoints {
  Eigen::ArrayXd x, y, z, weight;
};

// G = sum_u w_u^2 + 2 sum_{u<v} w_u w_v exp(-(p_u - p_v)' A (p_u - p_v)), the exponents
// of one row at a time handed to Eigen's vectorised exp.
double weighted_pair_sum(const WeightedPoints& p, const QuadraticForm& a) {
  const Eigen::Index count = p.weight.size();
  double total = 0.0;
  Eigen::ArrayXd dx(count), dy(count), dz(count), terms(count);
  for (Eigen::Index u = 0; u + 1 < count; ++u) {
    const Eigen::Index rest = count - u - 1;
    auto x = dx.head(rest);
    auto y = dy.head(rest);
    auto z = dz.head(rest);
    auto t = terms.head(rest);
    x = p.x.segment(u + 1, rest) - p.x[u];
    y = p.y.segment(u + 1, rest) - p.y[u];
    z = p.z.segment(u + 1, rest) - p.z[u];
    t = -(x * (a.xx * x + a.xy * y + a.xz * z) + y * (a.yy * y + a.yz * z) + a.zz * z * z);
    t = t.exp();
    total += p.weight[u] * (t * p.weight.segment(u + 1, rest)).sum();
  }
  return 2.0 * total + p.weight.square().sum();
}

// Groups identical samples, comparing bit patterns so that the order is total
// whatever the values (NaN included).
WeightedPoints group_identical(const std::vector<cv::Vec3d>& samples) {
  using Bits = std::array<std::uint64_t, 3>;
  std::vector<Bits> bits(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(bits[i].data(), samples[i].val, sizeof(Bits));
  }
  std::sort(bits.begin(), bits.end());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (i == 0 || bits[i] != bits[i - 1]) starts.push_back(i);
  }
  const Eigen::Index count = static_cast<Eigen::Index>(starts.size());
  WeightedPoints points{Eigen::ArrayXd(count), Eigen::ArrayXd(count), Eigen::ArrayXd(count),
                        Eigen::ArrayXd(count)};
  for (Eigen::Index u = 0; u < count; ++u) {
    const std::size_t start = starts[u];
    const std::size_t end = u + 1 < count ? starts[u + 1] : bits.size();
    double value[3];
    std::memcpy(value, bits[start].data(), sizeof(value));
    points.x[u] = value[0];
    points.y[u] = value[1];
    points.z[u] = value[2];
    points.weight[u] = static_cast<double>(end - start);
  }
  return points;
}

}  // namespace

double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c) {
  return weighted_pair_sum(group_identical(samples), QuadraticForm(q, c));
}

double direct_gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q,
                                double c) {
  double total = 0.0;
  for (const cv::Vec3d& xj : samples) {
    for (const cv::Vec3d& xk : samples) {
      const cv::Vec3d d = xj - xk;
      total += std::exp(-c * d.dot(q * d));
    }
  }
  return total;
}

}  // namespace spectrova::detail
