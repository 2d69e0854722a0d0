#include "statistics/lattice_pair_sums.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

namespace spectrova::detail {

namespace {

// Largest table of offset counts built (64 MiB of doubles).
constexpr double kMaxOffsetTable = 1 << 23;

double offset_table_size(const LatticeHistogram& h) {
  return (h.extent[0] + 1.0) * (2.0 * h.extent[1] + 1.0) * (2.0 * h.extent[2] + 1.0);
}

// Largest set of plane spectra held (about 64 MiB of complex values).
constexpr double kMaxSpectrumValues = 1 << 22;

struct CorrelationSize {
  int rows, cols;
  explicit CorrelationSize(const LatticeHistogram& h)
      : rows(cv::getOptimalDFTSize(2 * h.extent[0] + 1)),
        cols(cv::getOptimalDFTSize(2 * h.extent[1] + 1)) {}
};

}  // namespace

// The weights are added up per integer offset, then exp is taken once per
// offset in use. Keys ascend, so for u < v the offset at position 0 is never negative and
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
  // with level offset d.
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

// H is cut into planes along key position 2 (the narrowest spread), each plane
// padded to a 2-D transform size at which its autocorrelation does not wrap
// around. At every 2-D frequency f the cross spectra of plane pairs p, p + d2
// summed over p form the 1-D autocorrelation of the planes' values at f,
// computed directly (the planes are few); the inverse 2-D transform for each
// plane offset d2 then gives C(., ., d2). The counts are integers far below
// 2^52, so rounding restores them exactly; a value that is not within 0.25 of
// an integer means that the transforms lost that precision.
std::optional<double> correlation_pair_sum(const LatticeHistogram& h, const QuadraticForm& a) {
  const int* e = h.extent.data();
  const int planes = e[2] + 1;
  const CorrelationSize size(h);
  // The spectra of real planes are Hermitian: columns 0 ... cols / 2 carry them.
  const int half = size.cols / 2 + 1;
  const std::size_t frequencies = static_cast<std::size_t>(size.rows) * half;

  // spectra[f * planes + p]: plane p at frequency f = k0 * half + k1.
  std::vector<std::complex<double>> spectra(frequencies * planes);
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
          spectra[(k0 * half + k1) * static_cast<std::size_t>(planes) + p] = {row[k1][0],
                                                                              row[k1][1]};
        }
      }
    }
  }
  // In place, per frequency, from a copy: the value of plane d2 becomes
  // sum_q F(q + d2) conj(F(q)), the cross spectra summed for plane offset d2.
  // The products are written out: std::complex's own takes the slow path that
  // guards against infinities.
  std::vector<std::complex<double>> column(planes);
  for (std::size_t f = 0; f < frequencies; ++f) {
    std::complex<double>* values = &spectra[f * planes];
    std::copy(values, values + planes, column.begin());
    for (int d2 = 0; d2 < planes; ++d2) {
      double re = 0.0;
      double im = 0.0;
      for (int q = 0; q + d2 < planes; ++q) {
        const std::complex<double> x = column[q + d2];
        const std::complex<double> y = column[q];
        re += x.real() * y.real() + x.imag() * y.imag();
        im += x.imag() * y.real() - x.real() * y.imag();
      }
      values[d2] = {re, im};
    }
  }

  cv::Mat sum(size.rows, size.cols, CV_64FC2);
  cv::Mat correlation;
  double total = 0.0;
  for (int d2 = 0; d2 < planes; ++d2) {
    for (int k0 = 0; k0 < size.rows; ++k0) {
      cv::Vec2d* row = sum.ptr<cv::Vec2d>(k0);
      for (int k1 = 0; k1 < half; ++k1) {
        const std::complex<double> value =
            spectra[(k0 * half + k1) * static_cast<std::size_t>(planes) + d2];
        row[k1] = cv::Vec2d(value.real(), value.imag());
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
        if (!(std::fabs(value - count) <= 0.25)) return std::nullopt;
        if (count != 0.0) plane += count * std::exp(-a.at_levels(d0, d1, d2));
      }
    }
    // Offsets with d2 > 0 stand for their mirror images -d as well.
    total += d2 == 0 ? plane : 2.0 * plane;
  }
  return total;
}

// Run times in nanoseconds, fitted to the timings of bench/statistics.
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

}  // namespace spectrova::detail
