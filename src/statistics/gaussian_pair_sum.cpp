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

// Samples whose channels are all 8-bit levels k/255, as written by k / 255.0 or
// k * (1.0 / 255.0), packed into keys r << 16 | g << 8 | b. The pair sum of such
// samples depends on the integer offsets between them only.
class Lattice {
 public:
  // False, leaving the keys unspecified, when any channel is off the lattice.
  static bool keys_of(const std::vector<cv::Vec3d>& samples, std::vector<std::uint32_t>& keys) {
    static const Lattice lattice;
    keys.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t key = 0;
      for (int c = 0; c < 3; ++c) {
        const double v = samples[i][c];
        const double scaled = v * 255.0;
        if (!(scaled > -0.5 && scaled < 255.5)) return false;
        const int level = static_cast<int>(std::lround(scaled));
        if (v != lattice.divided_[level] && v != lattice.multiplied_[level]) return false;
        key = key << 8 | static_cast<std::uint32_t>(level);
      }
      keys[i] = key;
    }
    return true;
  }

 private:
  Lattice() {
    for (int k = 0; k < 256; ++k) {
      divided_[k] = k / 255.0;
      multiplied_[k] = k * (1.0 / 255.0);
    }
  }
  std::array<double, 256> divided_;
  std::array<double, 256> multiplied_;
};

// Distinct keys in ascending order with their counts, by a three-pass radix sort.
void group_keys(std::vector<std::uint32_t>& keys, std::vector<std::uint32_t>& distinct,
                std::vector<double>& counts) {
  std::vector<std::uint32_t> buffer(keys.size());
  for (int shift = 0; shift < 24; shift += 8) {
    std::array<std::size_t, 257> offsets{};
    for (std::uint32_t key : keys) ++offsets[((key >> shift) & 0xff) + 1];
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    for (std::uint32_t key : keys) buffer[offsets[(key >> shift) & 0xff]++] = key;
    keys.swap(buffer);
  }
  distinct.clear();
  counts.clear();
  for (std::uint32_t key : keys) {
    if (distinct.empty() || distinct.back() != key) {
      distinct.push_back(key);
      counts.push_back(0.0);
    }
    counts.back() += 1.0;
  }
}

int channel(std::uint32_t key, int c) { return static_cast<int>(key >> (16 - 8 * c) & 0xff); }

// Largest offset table the lattice sum builds (32 MiB of doubles).
constexpr std::size_t kMaxOffsetTable = std::size_t{1} << 22;

// The weighted pair sum over distinct lattice values with exp tabulated per
// integer offset. Keys ascend, so for u < v the red offset is never negative
// and the table covers red offsets 0 ... e_r only. Returns a negative value when
// the table would be larger than it is worth.
double lattice_pair_sum(const std::vector<std::uint32_t>& keys, const std::vector<double>& counts,
                        const QuadraticForm& a) {
  int low[3] = {255, 255, 255};
  int high[3] = {0, 0, 0};
  for (std::uint32_t key : keys) {
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], channel(key, c));
      high[c] = std::max(high[c], channel(key, c));
    }
  }
  const int extent[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
  const std::ptrdiff_t blue_stride = 2 * extent[2] + 1;
  const std::ptrdiff_t red_stride = (2 * extent[1] + 1) * blue_stride;
  const std::size_t table_size = static_cast<std::size_t>((extent[0] + 1) * red_stride);
  const double pairs = 0.5 * static_cast<double>(keys.size()) * static_cast<double>(keys.size());
  if (table_size > kMaxOffsetTable || static_cast<double>(table_size) > 2.0 * pairs) return -1.0;

  // table[dr * red_stride + (dg + e_g) * blue_stride + db + e_b] = exp(-A(d / 255)).
  Eigen::ArrayXd table(static_cast<Eigen::Index>(table_size));
  Eigen::Index entry = 0;
  for (int dr = 0; dr <= extent[0]; ++dr) {
    for (int dg = -extent[1]; dg <= extent[1]; ++dg) {
      for (int db = -extent[2]; db <= extent[2]; ++db) {
        table[entry++] = -a(dr / 255.0, dg / 255.0, db / 255.0);
      }
    }
  }
  table = table.exp();

  std::vector<std::ptrdiff_t> index(keys.size());
  for (std::size_t u = 0; u < keys.size(); ++u) {
    index[u] = (channel(keys[u], 0) - low[0]) * red_stride +
               (channel(keys[u], 1) - low[1]) * blue_stride + channel(keys[u], 2) - low[2];
  }
  const std::ptrdiff_t centre = extent[1] * blue_stride + extent[2];
  const double* values = table.data();
  const std::size_t count = keys.size();
  double total = 0.0;
  for (std::size_t u = 0; u + 1 < count; ++u) {
    const std::ptrdiff_t base = centre - index[u];
    // Four partial sums keep the additions from waiting on each other.
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t v = u + 1;
    for (; v + 4 <= count; v += 4) {
      s[0] += counts[v] * values[base + index[v]];
      s[1] += counts[v + 1] * values[base + index[v + 1]];
      s[2] += counts[v + 2] * values[base + index[v + 2]];
      s[3] += counts[v + 3] * values[base + index[v + 3]];
    }
    for (; v < count; ++v) s[0] += counts[v] * values[base + index[v]];
    total += counts[u] * ((s[0] + s[1]) + (s[2] + s[3]));
  }
  double diagonal = 0.0;
  for (double w : counts) diagonal += w * w;
  return 2.0 * total + diagonal;
}

WeightedPoints points_of(const std::vector<std::uint32_t>& keys,
                         const std::vector<double>& counts) {
  const Eigen::Index count = static_cast<Eigen::Index>(keys.size());
  WeightedPoints points{Eigen::ArrayXd(count), Eigen::ArrayXd(count), Eigen::ArrayXd(count),
                        Eigen::Map<const Eigen::ArrayXd>(counts.data(), count)};
  for (Eigen::Index u = 0; u < count; ++u) {
    points.x[u] = channel(keys[u], 0) / 255.0;
    points.y[u] = channel(keys[u], 1) / 255.0;
    points.z[u] = channel(keys[u], 2) / 255.0;
  }
  return points;
}

}  // namespace

double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c) {
  const QuadraticForm a(q, c);
  std::vector<std::uint32_t> keys;
  if (!Lattice::keys_of(samples, keys)) return weighted_pair_sum(group_identical(samples), a);
  std::vector<std::uint32_t> distinct;
  std::vector<double> counts;
  group_keys(keys, distinct, counts);
  const double sum = lattice_pair_sum(distinct, counts, a);
  return sum >= 0.0 ? sum : weighted_pair_sum(points_of(distinct, counts), a);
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
