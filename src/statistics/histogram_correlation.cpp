#include "statistics/histogram_correlation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>

#include <opencv2/core.hpp>

namespace spectrova::detail {

namespace {

// Levels with at least this many empty levels between them along an axis go
// to different clusters.
constexpr int kMinGap = 8;

// Most doubles of spectra held for one pair of clusters (64 MiB).
constexpr double kMaxSpectrumValues = 1 << 23;

void bound(LevelCluster& c) {
  std::array<int, 3> high{0, 0, 0};
  c.low = {255, 255, 255};
  for (const std::array<int, 3>& level : c.levels) {
    for (int p = 0; p < 3; ++p) {
      c.low[p] = std::min(c.low[p], level[p]);
      high[p] = std::max(high[p], level[p]);
    }
  }
  for (int p = 0; p < 3; ++p) c.extent[p] = high[p] - c.low[p];
}

// Splits at the widest run of empty levels along any axis, while it is at least
// kMinGap wide.
void split(LevelCluster&& c, std::vector<LevelCluster>& clusters) {
  int axis = 0;
  int gap_start = 0;
  int gap_length = 0;
  for (int p = 0; p < 3; ++p) {
    std::vector<char> used(c.extent[p] + 1, 0);
    for (const std::array<int, 3>& level : c.levels) used[level[p] - c.low[p]] = 1;
    int run = 0;
    for (int i = 0; i <= c.extent[p]; ++i) {
      if (used[i]) {
        run = 0;
      } else if (++run > gap_length) {
        axis = p;
        gap_start = i - run + 1;
        gap_length = run;
      }
    }
  }
  if (gap_length < kMinGap) {
    clusters.push_back(std::move(c));
    return;
  }
  LevelCluster below;
  LevelCluster above;
  for (std::size_t u = 0; u < c.levels.size(); ++u) {
    LevelCluster& part = c.levels[u][axis] - c.low[axis] < gap_start ? below : above;
    part.levels.push_back(c.levels[u]);
    part.weights.push_back(c.weights[u]);
  }
  bound(below);
  bound(above);
  split(std::move(below), clusters);
  split(std::move(above), clusters);
}

// Offsets at which the form exceeds this add terms below e^-64 each, so that
// all of them together stay below 1e-17 of G for up to 10^10 samples (G holds
// at least one term exp(0) per sample): they are left out.
constexpr double kNegligibleExponent = 64.0;

// The offsets y - x, x in a and y in b, at positions 0 and 1 are counted with 2-D
// transforms, position 2 indexing the planes. Only the offsets within the
// form's reach are counted: the transforms are made just large enough that
// those do not wrap around onto offsets that occur, which for a cluster wider
// than the reach is far smaller than the box of all its offsets.
struct Block {
  const LevelCluster& a;
  const LevelCluster& b;
  bool same;
  // Offsets counted, relative to the clusters' boxes (offset in levels minus
  // b.low + a.low): r_low ... r_high at each position; empty when r_low > r_high
  // at some position.
  std::array<int, 3> r_low, r_high;
  int rows = 0, cols = 0, half = 0;
  int planes_a, planes_b;
  // Plane offsets d = plane in b - plane in a, r_low[2] ... r_high[2]; for a
  // cluster with itself the offsets -d mirror d and are left out.
  int d_low, d_high;

  Block(const LevelCluster& first, const LevelCluster& second, const std::array<double, 3>& reach)
      : a(first),
        b(second),
        same(&first == &second),
        planes_a(a.extent[2] + 1),
        planes_b(b.extent[2] + 1) {
    for (int p = 0; p < 3; ++p) {
      const double base = b.low[p] - a.low[p];
      r_low[p] = static_cast<int>(std::max<double>(-a.extent[p], std::ceil(-reach[p] - base)));
      r_high[p] = static_cast<int>(std::min<double>(b.extent[p], std::floor(reach[p] - base)));
    }
    if (same) r_low[2] = std::max(r_low[2], 0);
    d_low = r_low[2];
    d_high = r_high[2];
    if (empty()) return;
    // A counted offset k has no other offset k + m N, m != 0, in -extent of a
    // ... extent of b.
    const auto period = [&](int p) {
      return cv::getOptimalDFTSize(
          std::max({b.extent[p] - r_low[p], r_high[p] + a.extent[p], a.extent[p], b.extent[p]}) +
          1);
    };
    rows = period(0);
    cols = period(1);
    half = cols / 2 + 1;
  }

  bool empty() const {
    return r_low[0] > r_high[0] || r_low[1] > r_high[1] || r_low[2] > r_high[2];
  }
  std::size_t frequencies() const { return static_cast<std::size_t>(rows) * half; }
  int plane_offsets() const { return d_high - d_low + 1; }

  // Planes p of a and p + d of b, summed over the plane offsets counted.
  double plane_pairs() const {
    double pairs = 0.0;
    for (int d = d_low; d <= d_high; ++d) {
      pairs += std::max(0, std::min(planes_a, planes_b - d) - std::max(0, -d));
    }
    return pairs;
  }

  // Run time in nanoseconds of the transforms and of the same sum over pairs of
  // levels, fitted to the timings of bench/statistics.
  double transform_cost() const {
    if (empty()) return 0.0;
    const double area = static_cast<double>(rows) * cols;
    const double values =
        2.0 * frequencies() * (planes_a + (same ? 0 : planes_b) + plane_offsets());
    if (values > kMaxSpectrumValues) return INFINITY;
    const double transforms = planes_a + (same ? 0 : planes_b) + plane_offsets();
    const double offsets =
        (r_high[0] - r_low[0] + 1.0) * (r_high[1] - r_low[1] + 1.0) * plane_offsets();
    return 2.0 * plane_pairs() * area + 1.5 * transforms * area * std::log2(area) + 5.0 * offsets;
  }

  double pairs_cost() const {
    return 5.0 * static_cast<double>(a.weights.size()) * b.weights.size() * (same ? 0.5 : 1.0);
  }
};

// Sum over x in a, y in b of w_x w_y exp(-A(y - x)), term by term.
double pairs_sum(const Block& block, const QuadraticForm& form) {
  const LevelCluster& a = block.a;
  const LevelCluster& b = block.b;
  double total = 0.0;
  for (std::size_t u = 0; u < a.levels.size(); ++u) {
    double row = 0.0;
    for (std::size_t v = block.same ? u + 1 : 0; v < b.levels.size(); ++v) {
      const std::array<int, 3>& x = a.levels[u];
      const std::array<int, 3>& y = b.levels[v];
      row += b.weights[v] * std::exp(-form.at_levels(y[0] - x[0], y[1] - x[1], y[2] - x[2]));
    }
    total += a.weights[u] * (block.same ? 2.0 * row + a.weights[u] : row);
  }
  return total;
}

// 2-D spectra of planes, real and imaginary parts apart: re[p * frequencies + f]
// at frequency f = k0 * half + k1 (Hermitian: columns 0 ... cols / 2 carry them).
struct PlaneSpectra {
  std::vector<double> re, im;
};

PlaneSpectra plane_spectra(const LevelCluster& c, const Block& block) {
  const int planes = c.extent[2] + 1;
  std::vector<std::vector<std::size_t>> by_plane(planes);
  for (std::size_t u = 0; u < c.levels.size(); ++u) {
    by_plane[c.levels[u][2] - c.low[2]].push_back(u);
  }
  const std::size_t frequencies = block.frequencies();
  PlaneSpectra spectra{std::vector<double>(frequencies * planes),
                       std::vector<double>(frequencies * planes)};
  cv::Mat plane(block.rows, block.cols, CV_64F);
  cv::Mat spectrum;
  for (int p = 0; p < planes; ++p) {
    plane.setTo(cv::Scalar::all(0.0));
    for (std::size_t u : by_plane[p]) {
      plane.at<double>(c.levels[u][0] - c.low[0], c.levels[u][1] - c.low[1]) = c.weights[u];
    }
    cv::dft(plane, spectrum, cv::DFT_COMPLEX_OUTPUT);
    std::size_t f = p * frequencies;
    for (int k0 = 0; k0 < block.rows; ++k0) {
      const cv::Vec2d* row = spectrum.ptr<cv::Vec2d>(k0);
      for (int k1 = 0; k1 < block.half; ++k1, ++f) {
        spectra.re[f] = row[k1][0];
        spectra.im[f] = row[k1][1];
      }
    }
  }
  return spectra;
}

// The same sum through the counts of each offset. At every 2-D frequency the
// cross spectra of planes p of a and p + d of b, summed over p, form a 1-D
// cross-correlation of the planes' values, computed directly (the planes are
// few); the inverse 2-D transform for each plane offset d then gives the
// counts of the offsets (., ., d). They are integers far below 2^52, so
// rounding restores them exactly; a value that is not within 0.25 of an
// integer means that the transforms lost that precision.
std::optional<double> transform_sum(const Block& block, const QuadraticForm& form) {
  if (block.empty()) return 0.0;
  const LevelCluster& a = block.a;
  const LevelCluster& b = block.b;
  const std::size_t frequencies = block.frequencies();
  const PlaneSpectra spectra_a = plane_spectra(a, block);
  PlaneSpectra spectra_b;
  if (!block.same) spectra_b = plane_spectra(b, block);
  const PlaneSpectra& fa = spectra_a;
  const PlaneSpectra& fb = block.same ? spectra_a : spectra_b;

  // sum[(d - d_low) * frequencies + f] = sum_p F_b(p + d) conj(F_a(p)), over
  // tiles of frequencies that stay in cache, the innermost loop along f free
  // of dependencies so that it vectorises.
  const int offsets = block.plane_offsets();
  // Left uninitialised: each tile is zeroed where it is summed, in cache.
  const std::unique_ptr<double[]> sum_re_values(new double[frequencies * offsets]);
  const std::unique_ptr<double[]> sum_im_values(new double[frequencies * offsets]);
  constexpr std::size_t kTile = 64;
  for (std::size_t tile = 0; tile < frequencies; tile += kTile) {
    const std::size_t width = std::min(kTile, frequencies - tile);
    for (int d = block.d_low; d <= block.d_high; ++d) {
      double* sum_re = &sum_re_values[(d - block.d_low) * frequencies + tile];
      double* sum_im = &sum_im_values[(d - block.d_low) * frequencies + tile];
      std::fill(sum_re, sum_re + width, 0.0);
      std::fill(sum_im, sum_im + width, 0.0);
      const int p_end = std::min(block.planes_a, block.planes_b - d);
      for (int p = std::max(0, -d); p < p_end; ++p) {
        const double* a_re = &fa.re[p * frequencies + tile];
        const double* a_im = &fa.im[p * frequencies + tile];
        const double* b_re = &fb.re[(p + d) * frequencies + tile];
        const double* b_im = &fb.im[(p + d) * frequencies + tile];
        for (std::size_t k = 0; k < width; ++k) {
          sum_re[k] += b_re[k] * a_re[k] + b_im[k] * a_im[k];
          sum_im[k] += b_im[k] * a_re[k] - b_re[k] * a_im[k];
        }
      }
    }
  }

  const int rows = block.rows;
  const int cols = block.cols;
  cv::Mat spectrum(rows, cols, CV_64FC2);
  cv::Mat counts;
  double total = 0.0;
  for (int d = block.d_low; d <= block.d_high; ++d) {
    std::size_t f = (d - block.d_low) * frequencies;
    for (int k0 = 0; k0 < rows; ++k0) {
      cv::Vec2d* row = spectrum.ptr<cv::Vec2d>(k0);
      for (int k1 = 0; k1 < block.half; ++k1, ++f)
        row[k1] = cv::Vec2d(sum_re_values[f], sum_im_values[f]);
    }
    for (int k0 = 0; k0 < rows; ++k0) {
      cv::Vec2d* row = spectrum.ptr<cv::Vec2d>(k0);
      const cv::Vec2d* mirror = spectrum.ptr<cv::Vec2d>((rows - k0) % rows);
      for (int k1 = block.half; k1 < cols; ++k1) {
        row[k1] = cv::Vec2d(mirror[cols - k1][0], -mirror[cols - k1][1]);
      }
    }
    cv::dft(spectrum, counts, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    double plane = 0.0;
    for (int r0 = block.r_low[0]; r0 <= block.r_high[0]; ++r0) {
      const double* row = counts.ptr<double>((r0 + rows) % rows);
      for (int r1 = block.r_low[1]; r1 <= block.r_high[1]; ++r1) {
        const double value = row[(r1 + cols) % cols];
        const double count = std::nearbyint(value);
        if (!(std::fabs(value - count) <= 0.25)) return std::nullopt;
        if (count != 0.0) {
          plane +=
              count * std::exp(-form.at_levels(b.low[0] - a.low[0] + r0, b.low[1] - a.low[1] + r1,
                                               b.low[2] - a.low[2] + d));
        }
      }
    }
    total += block.same && d > 0 ? 2.0 * plane : plane;
  }
  return total;
}

}  // namespace

std::optional<double> transform_pair_sum(const LevelCluster& a, const LevelCluster& b,
                                         const QuadraticForm& form) {
  return transform_sum(Block(a, b, form.level_reach(kNegligibleExponent)), form);
}

HistogramCorrelation::HistogramCorrelation(const LatticeHistogram& h, const QuadraticForm& form)
    : form_(form), reach_(form.level_reach(kNegligibleExponent)) {
  LevelCluster all;
  all.levels.resize(h.keys.size());
  for (std::size_t u = 0; u < h.keys.size(); ++u) {
    all.levels[u] = {h.level(u, 0), h.level(u, 1), h.level(u, 2)};
  }
  all.weights = h.counts;
  bound(all);
  split(std::move(all), clusters_);
}

double HistogramCorrelation::cost() const {
  double total = 0.0;
  for (std::size_t i = 0; i < clusters_.size(); ++i) {
    for (std::size_t j = i; j < clusters_.size(); ++j) {
      const Block block(clusters_[i], clusters_[j], reach_);
      total += std::min(block.transform_cost(), block.pairs_cost());
    }
  }
  return total;
}

std::optional<double> HistogramCorrelation::pair_sum() const {
  double total = 0.0;
  for (std::size_t i = 0; i < clusters_.size(); ++i) {
    for (std::size_t j = i; j < clusters_.size(); ++j) {
      const Block block(clusters_[i], clusters_[j], reach_);
      double sum;
      if (block.transform_cost() < block.pairs_cost()) {
        const std::optional<double> counted = transform_sum(block, form_);
        if (!counted) return std::nullopt;
        sum = *counted;
      } else {
        sum = pairs_sum(block, form_);
      }
      // Pairs of different clusters stand for the pairs in the other order too.
      total += i == j ? sum : 2.0 * sum;
    }
  }
  return total;
}

}  // namespace spectrova::detail
