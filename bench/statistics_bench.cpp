// Time of the normality battery and of the reliability weight on patch-sized
// sample lists, and of the direct quadratic sums they replace.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "spectrova/statistics.hpp"
#include "direct_sums.hpp"
#include "statistics/quadratic_sums.hpp"

namespace {

struct Patch {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

// 8-bit values around a colour with Gaussian noise of the given sd in levels;
// with a second colour, two samples in five come from it (a patch over an edge).
std::vector<cv::Vec3d> patch(int n, double noise, bool edge, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, noise);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d colour = edge && i % 5 < 2 ? cv::Vec3d(60, 150, 170) : cv::Vec3d(150, 110, 80);
    for (int c = 0; c < 3; ++c) {
      samples[i][c] = std::round(std::clamp(colour[c] + normal(generator), 0.0, 255.0)) / 255.0;
    }
  }
  return samples;
}

template <typename F>
double median_millis(F&& run, int repeats) {
  std::vector<double> millis;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  return millis[millis.size() / 2];
}

std::size_t distinct(const std::vector<cv::Vec3d>& samples) {
  std::set<std::tuple<double, double, double>> values;
  for (const cv::Vec3d& x : samples) values.emplace(x[0], x[1], x[2]);
  return values.size();
}

}  // namespace

// Times in milliseconds, medians of a few runs: the battery, the reliability
// weight, the direct skewness double sum T and pair sum G (n^2 terms each), and
// G by each of its methods (grouped pairs only up to 20,000 distinct samples).
// With "--no-direct" the direct sums (seconds at 22,500 samples) are left out.
int main(int argc, char** argv) {
  const bool direct = !(argc > 1 && std::string(argv[1]) == "--no-direct");
  std::printf("%-24s %8s %11s %11s %11s %11s %11s %11s %11s\n", "patch", "distinct", "battery",
              "reliability", "direct T", "direct G", "G grouped", "G offsets", "G fft");
  volatile double sink = 0.0;
  for (int n : {2500, 22500, 100000}) {
    std::vector<Patch> patches;
    for (double noise : {1.0, 3.0, 8.0}) {
      patches.push_back({"n " + std::to_string(n) + ", noise " + std::to_string(int(noise)),
                         patch(n, noise, false, 7)});
    }
    for (double noise : {3.0, 8.0}) {
      patches.push_back({"n " + std::to_string(n) + ", edge, noise " + std::to_string(int(noise)),
                         patch(n, noise, true, 7)});
    }
    for (const Patch& p : patches) {
      const double count = static_cast<double>(p.samples.size());
      cv::Vec3d mean(0, 0, 0);
      for (const cv::Vec3d& x : p.samples) mean += x;
      mean *= 1.0 / count;
      cv::Matx33d covariance = cv::Matx33d::zeros();
      for (const cv::Vec3d& x : p.samples) covariance += (x - mean) * (x - mean).t();
      covariance *= 1.0 / (count - 1.0);
      const cv::Matx33d regularised = covariance + cv::Matx33d::eye() * 1e-6;
      cv::Matx33d q;
      cv::invert(covariance, q, cv::DECOMP_SVD);

      const double battery = median_millis(
          [&] { sink = sink + spectrova::test_normality(p.samples, 0.01).henze_zirkler_p_value; },
          7);
      const double reliability = median_millis(
          [&] { sink = sink + spectrova::patch_reliability(p.samples, mean, regularised); }, 7);
      double direct_t = NAN;
      double direct_g = NAN;
      if (n <= 22500 && direct) {
        const int repeats = n <= 2500 ? 5 : 1;
        direct_t = median_millis(
            [&] {
              sink = sink + spectrova::testing::direct_skewness_double_sum(p.samples, mean, q);
            },
            repeats);
        direct_g = median_millis(
            [&] { sink = sink + spectrova::testing::direct_gaussian_pair_sum(p.samples, q, 4.0); },
            repeats);
      }
      // The pair sum by each method, to set the choice between them.
      double by_method[3] = {NAN, NAN, NAN};
      const spectrova::detail::PairSumMethod methods[3] = {
          spectrova::detail::PairSumMethod::kGrouped,
          spectrova::detail::PairSumMethod::kOffsetCounts,
          spectrova::detail::PairSumMethod::kCorrelation};
      const std::size_t kinds = distinct(p.samples);
      for (int m = 0; m < 3; ++m) {
        if (m == 0 && kinds > 20000) continue;
        by_method[m] = median_millis(
            [&] {
              sink = sink + spectrova::detail::gaussian_pair_sum(p.samples, q, 4.0, methods[m]);
            },
            3);
      }
      std::printf("%-24s %8zu %11.3f %11.3f %11.1f %11.1f %11.2f %11.2f %11.2f\n", p.name.c_str(),
                  kinds, battery, reliability, direct_t, direct_g, by_method[0], by_method[1],
                  by_method[2]);
    }
  }
  return 0;
}
