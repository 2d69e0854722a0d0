#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "statistics/lattice_histogram.hpp"
#include "statistics/quadratic_sums.hpp"

namespace spectrova::detail {

namespace {

// c times the quadratic form of Q with the off-diagonal pairs folded together
// (only the symmetric part of Q counts), its axes in the order `axes` of the
// original ones.
struct QuadraticForm {
  double xx, yy, zz, xy, xz, yz;

  QuadraticForm(const cv::Matx33d& q, double c, const std::array<int, 3>& axes = {0, 1, 2})
      : xx(c * q(axes[0], axes[0])),
        yy(c * q(axes[1], axes[1])),
        zz(c * q(axes[2], axes[2])),
        xy(c * (q(axes[0], axes[1]) + q(axes[1], axes[0]))),
        xz(c * (q(axes[0], axes[2]) + q(axes[2], axes[0]))),
        yz(c * (q(axes[1], axes[2]) + q(axes[2], axes[1]))) {}

  double operator()(double x, double y, double z) const {
    return x * (xx * x + xy * y + xz * z) + y * (yy * y + yz * z) + zz * z * z;
  }

  // The form at an integer offset between 8-bit levels.
  double at_levels(int x, int y, int z) const { return (*this)(x / 255.0, y / 255.0, z / 255.0); }
};

// Distinct sample values with their multiplicities; the pair sum over samples
// is the weighted pair sum over them.
struct WeightedPoints {
  std::vector<double> x, y, z, weight;
};

// G = sum_u w_u^2 + 2 sum_{u<v} w_u w_v exp(-A(p_u - p_v)).
double weighted_pair_sum(const WeightedPoints& p, const QuadraticForm& a) {
  const std::size_t count = p.weight.size();
  double total = 0.0;
  double diagonal = 0.0;
  for (std::size_t u = 0; u < count; ++u) {
    double row = 0.0;
    for (std::size_t v = u + 1; v < count; ++v) {
      row += p.weight[v] * std::exp(-a(p.x[v] - p.x[u], p.y[v] - p.y[u], p.z[v] - p.z[u]));
    }
    total += p.weight[u] * row;
    diagonal += p.weight[u] * p.weight[u];
  }
  return 2.0 * total + diagonal;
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
  const std::size_t count = starts.size();
  WeightedPoints points{std::vector<double>(count), std::vector<double>(count),
                        std::vector<double>(count), std::vector<double>(count)};
  for (std::size_t u = 0; u < count; ++u) {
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

WeightedPoints points_of(const LatticeHistogram& h) {
  std::array<std::vector<double>, 3> channels;
  for (int p = 0; p < 3; ++p) {
    std::vector<double>& values = channels[h.channels[p]];
    values.resize(h.keys.size());
    for (std::size_t u = 0; u < values.size(); ++u) values[u] = (h.low[p] + h.level(u, p)) / 255.0;
  }
  return {channels[0], channels[1], channels[2], h.counts};
}

// Largest table of offset counts built (64 MiB of doubles).
constexpr double kMaxOffsetTable = 1 << 23;

double offset_table_size(const LatticeHistogram& h) {
  return (h.extent[0] + 1.0) * (2.0 * h.extent[1] + 1.0) * (2.0 * h.extent[2] + 1.0);
}

// The weighted pair sum over distinct levels, the weights first added up per
// integer offset (a form in key positions) and exp taken once per offset in
// use. Keys ascend, so for u < v the offset at position 0 is never negative and
// the table holds offsets 0 ... e_0 there.
double offset_counts_pair_sum(const LatticeHistogram& h, const QuadraticForm& a) {
  const int* e = h.extent.data();
  const std::ptrdiff_t stride2 = 2 * e[2] + 1;
  const std::ptrdiff_t stride1 = (2 * e[1] + 1) * stride2;
  const std::size_t count = h.keys.size();
  std::vector<std::ptrdiff_t> index(count);
  for (std::size_t u = 0; u < count; ++u) {
    index[u] = h.level(u, 0) * stride1 + h.level(u, 1) * stride2 + h.level(u, 2);
  }
  // pairs[d0 * stride1 + (d1 + e1) * stride2 + d2 + e2]: sum of w_u w_v over u < v
  // with level offset d. Distinct keys give distinct offsets from one u, so the
  // additions of one row never collide.
  std::vector<double> pairs(static_cast<std::size_t>(offset_table_size(h)), 0.0);
  const std::ptrdiff_t centre = e[1] * stride2 + e[2];
  const double* w = h.counts.data();
  double diagonal = 0.0;
  for (std::size_t u = 0; u < count; ++u) {
    const std::ptrdiff_t base = centre - index[u];
    for (std::size_t v = u + 1; v < count; ++v) pairs[base + index[v]] += w[u] * w[v];
    diagonal += w[u] * w[u];
  }
  double total = 0.0;
  std::size_t entry = 0;
  for (int d0 = 0; d0 <= e[0]; ++d0) {
    for (int d1 = -e[1]; d1 <= e[1]; ++d1) {
      for (int d2 = -e[2]; d2 <= e[2]; ++d2, ++entry) {
        if (pairs[entry] != 0.0) total += pairs[entry] * std::exp(-a.at_levels(d0, d1, d2));
      }
    }
  }
  return 2.0 * total + diagonal;
}

// Largest set of plane spectra held (about 64 MiB of complex values).
constexpr double kMaxSpectrumValues = 1 << 22;

struct CorrelationSize {
  int rows, cols;
  explicit CorrelationSize(const LatticeHistogram& h)
      : rows(cv::getOptimalDFTSize(2 * h.extent[0] + 1)),
        cols(cv::getOptimalDFTSize(2 * h.extent[1] + 1)) {}
};

// G = sum over offsets d of C(d) exp(-A(d)), C(d) = sum_x H(x) H(x + d) the
// autocorrelation of the histogram H. H is cut into planes along key position
// 2 (the narrowest spread), each plane padded to a 2-D transform size at which
// its autocorrelation does not wrap around. At every 2-D frequency f the cross
// spectra of plane pairs p, p + d2 summed over p form the 1-D autocorrelation
// of the planes' values at f, computed directly (the planes are few); the
// inverse 2-D transform for each plane offset d2 then gives C(., ., d2).
// The counts are integers far below 2^52, so rounding restores them exactly; a
// value that is not within 0.25 of an integer means that the transforms lost
// that precision, and the result is then NaN.
double correlation_pair_sum(const LatticeHistogram& h, const QuadraticForm& a) {
  const int* e = h.extent.data();
  const int planes = e[2] + 1;
  const CorrelationSize size(h);
  // The spectra of real planes are Hermitian: columns 0 ... cols / 2 carry them.
  const int half = size.cols / 2 + 1;
  const std::size_t frequencies = static_cast<std::size_t>(size.rows) * half;

  // spectra[2 * (f * planes + p)] and the next value: real and imaginary part at
  // frequency f = k0 * half + k1 of plane p.
  std::vector<double> spectra(2 * frequencies * planes);
  {
    // Distinct levels bucketed by plane, then one plane at a time.
    std::vector<std::size_t> first(planes + 1, 0);
    for (std::size_t u = 0; u < h.keys.size(); ++u) ++first[h.level(u, 2) + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::size_t> by_plane(h.keys.size());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t u = 0; u < h.keys.size(); ++u) by_plane[next[h.level(u, 2)]++] = u;

    cv::Mat histogram(size.rows, size.cols, CV_64F);
    cv::Mat spectrum;
    for (int p = 0; p < planes; ++p) {
      histogram.setTo(cv::Scalar::all(0.0));
      for (std::size_t i = first[p]; i < first[p + 1]; ++i) {
        const std::size_t u = by_plane[i];
        histogram.at<double>(h.level(u, 0), h.level(u, 1)) = h.counts[u];
      }
      cv::dft(histogram, spectrum, cv::DFT_COMPLEX_OUTPUT);
      for (int k0 = 0; k0 < size.rows; ++k0) {
        const cv::Vec2d* row = spectrum.ptr<cv::Vec2d>(k0);
        for (int k1 = 0; k1 < half; ++k1) {
          double* value = &spectra[2 * ((k0 * half + k1) * static_cast<std::size_t>(planes) + p)];
          value[0] = row[k1][0];
          value[1] = row[k1][1];
        }
      }
    }
  }
  // In place, per frequency, from a copy: the value of plane d2 becomes
  // sum_q F(q + d2) conj(F(q)), the cross spectra summed for plane offset d2.
  std::vector<double> column(2 * planes);
  for (std::size_t f = 0; f < frequencies; ++f) {
    double* values = &spectra[2 * f * planes];
    std::copy(values, values + 2 * planes, column.begin());
    for (int d2 = 0; d2 < planes; ++d2) {
      double re = 0.0;
      double im = 0.0;
      for (int q = 0; q + d2 < planes; ++q) {
        const double* x = &column[2 * (q + d2)];
        const double* y = &column[2 * q];
        re += x[0] * y[0] + x[1] * y[1];
        im += x[1] * y[0] - x[0] * y[1];
      }
      values[2 * d2] = re;
      values[2 * d2 + 1] = im;
    }
  }

  cv::Mat sum(size.rows, size.cols, CV_64FC2);
  cv::Mat correlation;
  double total = 0.0;
  for (int d2 = 0; d2 < planes; ++d2) {
    for (int k0 = 0; k0 < size.rows; ++k0) {
      cv::Vec2d* row = sum.ptr<cv::Vec2d>(k0);
      for (int k1 = 0; k1 < half; ++k1) {
        const double* value =
            &spectra[2 * ((k0 * half + k1) * static_cast<std::size_t>(planes) + d2)];
        row[k1] = cv::Vec2d(value[0], value[1]);
      }
    }
    for (int k0 = 0; k0 < size.rows; ++k0) {
      cv::Vec2d* row = sum.ptr<cv::Vec2d>(k0);
      const cv::Vec2d* mirror = sum.ptr<cv::Vec2d>((size.rows - k0) % size.rows);
      for (int k1 = half; k1 < size.cols; ++k1) {
        row[k1] = cv::Vec2d(mirror[size.cols - k1][0], -mirror[size.cols - k1][1]);
      }
    }
    cv::dft(sum, correlation, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    double plane = 0.0;
    for (int d0 = -e[0]; d0 <= e[0]; ++d0) {
      const double* row = correlation.ptr<double>((d0 + size.rows) % size.rows);
      for (int d1 = -e[1]; d1 <= e[1]; ++d1) {
        const double value = row[(d1 + size.cols) % size.cols];
        const double count = std::nearbyint(value);
        if (!(std::fabs(value - count) <= 0.25)) return NAN;
        if (count != 0.0) plane += count * std::exp(-a.at_levels(d0, d1, d2));
      }
    }
    // Offsets with d2 > 0 stand for their mirror images -d as well.
    total += d2 == 0 ? plane : 2.0 * plane;
  }
  return total;
}

// Rough costs in nanoseconds, fitted to the timings of bench/statistics.
double grouped_cost(const LatticeHistogram& h) {
  const double distinct = static_cast<double>(h.keys.size());
  return 5.0 * distinct * distinct;
}

double offset_counts_cost(const LatticeHistogram& h) {
  const double table = offset_table_size(h);
  if (table > kMaxOffsetTable) return INFINITY;
  const double distinct = static_cast<double>(h.keys.size());
  return 0.8 * distinct * distinct + 2.0 * table + 5.0 * std::min(table, distinct * distinct / 2);
}

double correlation_cost(const LatticeHistogram& h) {
  const CorrelationSize size(h);
  const double planes = h.extent[2] + 1.0;
  const double area = static_cast<double>(size.rows) * size.cols;
  if (planes * area / 2 > kMaxSpectrumValues) return INFINITY;
  const double offsets = (2.0 * h.extent[0] + 1.0) * (2.0 * h.extent[1] + 1.0);
  return planes * planes * area + 2.0 * planes * area * std::log2(area) + 5.0 * planes * offsets;
}

}  // namespace

double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c,
                         PairSumMethod method) {
  LatticeHistogram h;
  if (method == PairSumMethod::kGrouped || !lattice_histogram(samples, h)) {
    return weighted_pair_sum(group_identical(samples), QuadraticForm(q, c));
  }
  if (method == PairSumMethod::kAutomatic) {
    const double grouped = grouped_cost(h);
    const double table = offset_counts_cost(h);
    const double correlation = correlation_cost(h);
    method = grouped <= std::min(table, correlation) ? PairSumMethod::kGrouped
             : table <= correlation                  ? PairSumMethod::kOffsetCounts
                                                     : PairSumMethod::kCorrelation;
  }
  const QuadraticForm by_position(q, c, h.channels);
  // Each lattice method within its memory bound; kGrouped where it is out of it.
  if (method == PairSumMethod::kCorrelation && correlation_cost(h) < INFINITY) {
    const double sum = correlation_pair_sum(h, by_position);
    if (!std::isnan(sum)) return sum;
  } else if (method == PairSumMethod::kOffsetCounts && offset_counts_cost(h) < INFINITY) {
    return offset_counts_pair_sum(h, by_position);
  }
  return weighted_pair_sum(points_of(h), QuadraticForm(q, c));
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
