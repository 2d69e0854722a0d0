// Time of the normality battery and of the reliability weight on patch-sized
// sample lists, and of the direct quadratic sums they replace.
//
//   bench_statistics [--no-direct]   the table of synthetic patches (8-bit and 16-bit)
//   bench_statistics accuracy        the Henze-Zirkler p-value of 16-bit patches, which it
//                                    tests as rounded onto a lattice, against the direct sums
//   bench_statistics photo [FILE]    the patches of a 24-megapixel photograph with noise
//                                    of 8 levels (FILE, rendered into it when missing):
//                                    the battery, one patch after the other and spread
//                                    over the cores, against the bare chart detector;
//                                    the exact battery and the patch verdict
//   bench_statistics verdicts FILE... per photograph, per patch: samples, spread in 8-bit
//                                    levels, the p-values and verdicts of the exact
//                                    battery, of the battery over all samples
//                                    dequantised and of the patch verdict, and the
//                                    pass counts, with those of other subsample sizes;
//                                    with CROPS=DIR in the environment, every patch's
//                                    bounding box into DIR/<photo>-<index>-<verdicts>.png
//   bench_statistics power           the share of synthetic 8-bit patches (normal,
//                                    textured, shaded, specked) the patch verdict
//                                    passes, by subsample size
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/mcc.hpp>

#include "bench_support.hpp"
#include "chart_renderer.hpp"
#include "direct_sums.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/statistics.hpp"
#include "statistics/patch_normality.hpp"
#include "statistics/patch_verdicts.hpp"
#include "statistics/quadratic_sums.hpp"

namespace {

struct Patch {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

// Values around a colour with Gaussian noise of the given sd in 8-bit levels,
// as 8-bit (top 255) or 16-bit (top 65535) data give them; with a second
// colour, two samples in five come from it (a patch over an edge).
std::vector<cv::Vec3d> patch(int n, double noise, bool edge, unsigned seed, double top = 255.0) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, noise);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d colour = edge && i % 5 < 2 ? cv::Vec3d(60, 150, 170) : cv::Vec3d(150, 110, 80);
    for (int c = 0; c < 3; ++c) {
      const double level = std::clamp(colour[c] + normal(generator), 0.0, 255.0) / 255.0 * top;
      samples[i][c] = std::round(level) / top;
    }
  }
  return samples;
}

cv::Vec3d mean_of(const std::vector<cv::Vec3d>& samples) {
  cv::Vec3d mean(0, 0, 0);
  for (const cv::Vec3d& x : samples) mean += x;
  return mean * (1.0 / static_cast<double>(samples.size()));
}

cv::Matx33d covariance_of(const std::vector<cv::Vec3d>& samples) {
  const cv::Vec3d mean = mean_of(samples);
  cv::Matx33d covariance = cv::Matx33d::zeros();
  for (const cv::Vec3d& x : samples) covariance += (x - mean) * (x - mean).t();
  return covariance * (1.0 / (static_cast<double>(samples.size()) - 1.0));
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

// n samples of the normal law with the given mean and covariance, each channel
// rounded to k / 65535 within [0, 1]: a patch as 16-bit data would give it.
std::vector<cv::Vec3d> sixteen_bit_samples(std::size_t n, const cv::Vec3d& mean,
                                           const cv::Matx33d& covariance, unsigned seed) {
  // Cholesky factor L, L L' = covariance.
  cv::Matx33d l = cv::Matx33d::zeros();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c <= r; ++c) {
      double sum = covariance(r, c);
      for (int k = 0; k < c; ++k) sum -= l(r, k) * l(c, k);
      l(r, c) = r == c ? std::sqrt(std::max(sum, 0.0)) : (l(c, c) > 0.0 ? sum / l(c, c) : 0.0);
    }
  }
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<cv::Vec3d> samples(n);
  for (cv::Vec3d& x : samples) {
    const cv::Vec3d v =
        mean + l * cv::Vec3d(normal(generator), normal(generator), normal(generator));
    for (int c = 0; c < 3; ++c) x[c] = std::round(std::clamp(v[c], 0.0, 1.0) * 65535.0) / 65535.0;
  }
  return samples;
}

std::vector<spectrova::detail::PatchSampleSet> sets_of(
    const std::vector<std::vector<cv::Vec3d>>& samples) {
  std::vector<spectrova::detail::PatchSampleSet> sets;
  for (const std::vector<cv::Vec3d>& s : samples) {
    spectrova::detail::PatchSampleSet set;
    set.samples = &s;
    set.mean = mean_of(s);
    set.covariance = covariance_of(s) + cv::Matx33d::eye() * 1e-6;
    sets.push_back(set);
  }
  return sets;
}

// The bare chart detector as detect starts it; the number of charts found.
std::size_t charts_found(const cv::Mat& photo) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  const bool found =
      detector->process(photo, cv::mcc::MCC24, 1, false, cv::mcc::DetectorParameters::create());
  return found ? detector->getListColorChecker().size() : 0;
}

int photograph(const std::string& path) {
  cv::Mat photo;
  if (!path.empty() && std::ifstream(path).good()) photo = cv::imread(path);
  if (photo.empty()) {
    spectrova::testing::ChartScene scene = spectrova::testing::default_scene({6000, 4000});
    scene.box = spectrova::testing::centred_box(scene.size, 0.85, 0.04);
    scene.blur_sigma = 1.5;
    scene.noise_sigma = 8.0;
    photo = spectrova::testing::render_chart(scene);
    if (!path.empty()) cv::imwrite(path, photo);
  }
  const std::vector<spectrova::PatchStatistics> records = spectrova::detect(photo);
  if (records.empty()) {
    std::fprintf(stderr, "no chart found\n");
    return 1;
  }
  // The samples detect measured, and 16-bit samples with the same mean and
  // covariance (without detect's 1e-6 on the diagonal).
  std::vector<std::vector<cv::Vec3d>> eight_bit;
  std::vector<std::vector<cv::Vec3d>> sixteen_bit;
  for (const spectrova::PatchStatistics& r : records) {
    eight_bit.push_back(r.samples);
    sixteen_bit.push_back(sixteen_bit_samples(r.samples.size(), r.mean,
                                              r.covariance - cv::Matx33d::eye() * 1e-6,
                                              static_cast<unsigned>(sixteen_bit.size())));
  }
  std::vector<std::size_t> sizes;
  for (const std::vector<cv::Vec3d>& s : eight_bit) sizes.push_back(s.size());
  std::sort(sizes.begin(), sizes.end());
  auto eight_sets = sets_of(eight_bit);
  auto sixteen_sets = sets_of(sixteen_bit);
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (auto* sets : {&eight_sets, &sixteen_sets}) {
      (*sets)[i].seed = records[i].chart_index;
      (*sets)[i].lower = 0.01;
      (*sets)[i].upper = 0.99;
    }
  }

  volatile std::size_t sink = 0;
  const auto one_by_one = [&](const std::vector<spectrova::detail::PatchSampleSet>& sets) {
    std::size_t passes = 0;
    for (const spectrova::detail::PatchSampleSet& set : sets) {
      passes += spectrova::test_normality(*set.samples, 0.01).overall_passes ? 1 : 0;
      sink = sink + (spectrova::patch_reliability(*set.samples, set.mean, set.covariance) > 0.5);
    }
    return passes;
  };
  const auto verdict = [&](const std::vector<spectrova::detail::PatchSampleSet>& sets) {
    std::size_t passes = 0;
    for (const spectrova::detail::PatchSampleSet& set : sets) {
      passes += spectrova::test_patch_normality(*set.samples, set.seed, 0.01, set.lower, set.upper)
                        .overall_passes
                    ? 1
                    : 0;
      sink = sink + (spectrova::patch_reliability(*set.samples, set.mean, set.covariance) > 0.5);
    }
    return passes;
  };
  const auto spread = [&](const std::vector<spectrova::detail::PatchSampleSet>& sets) {
    std::size_t passes = 0;
    for (const auto& v : spectrova::detail::patch_verdicts(sets, 0.01)) {
      passes += v.normality_tests.overall_passes ? 1 : 0;
    }
    return passes;
  };
  std::size_t passes[5] = {0, 0, 0, 0, 0};
  const std::vector<double> seconds = spectrova::bench::median_seconds(
      {[&] { sink = sink + charts_found(photo); }, [&] { passes[0] = one_by_one(eight_sets); },
       [&] { passes[1] = verdict(eight_sets); }, [&] { passes[2] = spread(eight_sets); },
       [&] { passes[3] = one_by_one(sixteen_sets); }, [&] { passes[4] = spread(sixteen_sets); }},
      5);
  std::printf("%d x %d, noise %s: %zu patches of %zu ... %zu samples (median %zu), %d threads\n",
              photo.cols, photo.rows, path.empty() ? "8 levels" : path.c_str(), records.size(),
              sizes.front(), sizes.back(), sizes[sizes.size() / 2], cv::getNumThreads());
  const char* rows[6] = {"bare chart detector",
                         "battery, 8-bit exact, one by one",
                         "patch verdict, 8-bit, one by one",
                         "patch_verdicts, 8-bit",
                         "battery, 16-bit, one by one",
                         "patch_verdicts, 16-bit"};
  for (int i = 0; i < 6; ++i) {
    std::printf("%-34s %8.3f s  %6.3f x detector", rows[i], seconds[i], seconds[i] / seconds[0]);
    if (i > 0) std::printf("  (%zu patches pass)", passes[i - 1]);
    std::printf("\n");
  }
  return 0;
}

// Spread of a patch's samples in 8-bit levels: the square root of the
// covariance's diagonal (without detect's 1e-6), times 255.
cv::Vec3d levels_spread(const spectrova::PatchStatistics& r) {
  cv::Vec3d sd;
  for (int c = 0; c < 3; ++c) sd[c] = std::sqrt(std::max(r.covariance(c, c) - 1e-6, 0.0)) * 255.0;
  return sd;
}

int verdicts(int count, char** paths) {
  const char* crops = std::getenv("CROPS");
  // Subsample sizes whose pass counts are shown beside the patch verdict's.
  const std::vector<std::size_t> sizes = {50, 100, 200, 500, 1000, 5000};
  int all = 0;
  int passes[3] = {0, 0, 0};
  std::vector<int> by_size(sizes.size(), 0);
  for (int f = 0; f < count; ++f) {
    const std::string path = paths[f];
    const cv::Mat photo = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (photo.empty()) {
      std::fprintf(stderr, "%s: cannot read\n", path.c_str());
      return 1;
    }
    const std::vector<spectrova::PatchStatistics> records = spectrova::detect(photo);
    std::printf("%s (%d x %d, %d-bit): %zu records\n", path.c_str(), photo.cols, photo.rows,
                photo.depth() == CV_16U ? 16 : 8, records.size());
    std::printf("%5s %7s %17s  %-29s %-29s %-29s %s\n", "patch", "n", "sd R G B (levels)",
                "exact p: SW R G B, M1 M2 HZ", "all dequantised p: same", "record p: same",
                "exact/dequantised/record");
    int photo_passes[3] = {0, 0, 0};
    std::vector<int> photo_by_size(sizes.size(), 0);
    for (const spectrova::PatchStatistics& r : records) {
      const spectrova::NormalityTestResults exact = spectrova::test_normality(r.samples, 0.01);
      const spectrova::NormalityTestResults moved =
          spectrova::test_normality(spectrova::dequantise_samples(r.samples, r.chart_index), 0.01);
      const spectrova::NormalityTestResults& record = r.normality_tests;
      const cv::Vec3d sd = levels_spread(r);
      std::printf("%5d %7d %5.1f %5.1f %5.1f ", r.chart_index, r.pixel_count, sd[0], sd[1], sd[2]);
      const spectrova::NormalityTestResults* tests[3] = {&exact, &moved, &record};
      for (const spectrova::NormalityTestResults* t : tests) {
        std::printf(" %.0e %.0e %.0e %.0e %.0e %.0e", t->shapiro_p_value_per_channel[0],
                    t->shapiro_p_value_per_channel[1], t->shapiro_p_value_per_channel[2],
                    t->mardia_skewness_p_value, t->mardia_kurtosis_p_value,
                    t->henze_zirkler_p_value);
      }
      std::string marks;
      for (int t = 0; t < 3; ++t) {
        photo_passes[t] += tests[t]->overall_passes ? 1 : 0;
        marks += tests[t]->overall_passes ? 'p' : 'f';
      }
      std::printf("  %s\n", marks.c_str());
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        photo_by_size[k] +=
            spectrova::detail::patch_normality(r.samples, r.chart_index, 0.01, 0.01, 0.99, sizes[k])
                    .overall_passes
                ? 1
                : 0;
      }
      if (crops != nullptr) {
        const cv::Rect box = cv::boundingRect(r.corners) & cv::Rect(0, 0, photo.cols, photo.rows);
        const std::string name = std::string(crops) + "/" +
                                 path.substr(path.find_last_of('/') + 1) + "-" +
                                 std::to_string(r.chart_index) + "-" + marks + ".png";
        cv::imwrite(name, photo(box));
      }
    }
    std::printf("passes: exact %d, all dequantised %d, record %d of %zu records; by subsample",
                photo_passes[0], photo_passes[1], photo_passes[2], records.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      std::printf(" %zu: %d", sizes[k], photo_by_size[k]);
      by_size[k] += photo_by_size[k];
    }
    std::printf("\n\n");
    all += static_cast<int>(records.size());
    for (int t = 0; t < 3; ++t) passes[t] += photo_passes[t];
  }
  std::printf(
      "all photographs: exact %d, all dequantised %d, record %d of %d records; by subsample",
      passes[0], passes[1], passes[2], all);
  for (std::size_t k = 0; k < sizes.size(); ++k) std::printf(" %zu: %d", sizes[k], by_size[k]);
  std::printf("\n");
  return 0;
}

// 8-bit patches of 20,000 samples with noise of 1.5 levels around (150, 110,
// 80), quantised, with one defect of the given size: texture (every other
// sample that many levels brighter), shading (brightness falling by that many
// levels across the patch) or specks (that share of samples 40 levels brighter).
std::vector<cv::Vec3d> defective(const std::string& defect, double size, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.5);
  const int n = 20000;
  std::vector<cv::Vec3d> samples(n);
  const int speck_every = defect == "specks" ? static_cast<int>(std::lround(1.0 / size)) : 0;
  for (int i = 0; i < n; ++i) {
    double shift = 0.0;
    if (defect == "texture" && i % 2 == 1) shift = size;
    if (defect == "shading") shift = -size * i / n;
    if (speck_every > 0 && i % speck_every == 0) shift = 40.0;
    const cv::Vec3d colour(150.0, 110.0, 80.0);
    for (int c = 0; c < 3; ++c) {
      samples[i][c] = std::round(colour[c] + shift + normal(generator)) / 255.0;
    }
  }
  return samples;
}

int power() {
  const std::vector<std::size_t> sizes = {50, 100, 200, 500, 1000, 20000};
  struct Defect {
    std::string name;
    double size;
  };
  const std::vector<Defect> defects = {{"none", 0.0},    {"texture", 1.0},  {"texture", 2.0},
                                       {"texture", 3.0}, {"texture", 4.0},  {"shading", 3.0},
                                       {"shading", 6.0}, {"shading", 10.0}, {"specks", 0.005},
                                       {"specks", 0.01}, {"specks", 0.02},  {"specks", 0.05}};
  const int seeds = 40;
  std::printf("share of %d patches passing (noise 1.5 levels, 20,000 samples), by subsample\n",
              seeds);
  std::printf("%-16s", "defect");
  for (std::size_t n : sizes) std::printf(" %7zu", n);
  std::printf("\n");
  for (const Defect& d : defects) {
    std::printf("%-8s %7.3g", d.name.c_str(), d.size);
    for (std::size_t n : sizes) {
      int passed = 0;
      for (int seed = 0; seed < seeds; ++seed) {
        const std::vector<cv::Vec3d> samples = defective(d.name, d.size, 1000u + seed);
        passed +=
            spectrova::detail::patch_normality(samples, seed, 0.01, 0.0, 1.0, n).overall_passes ? 1
                                                                                                : 0;
      }
      std::printf(" %7.2f", static_cast<double>(passed) / seeds);
    }
    std::printf("\n");
  }
  return 0;
}

// The p-value of henze_zirkler_test against the one from the direct sums over
// the same 16-bit samples, on normal patches and on patches with one sample in
// forty from twice the noise (slightly heavy tails).
int accuracy() {
  std::printf("%-34s %10s %10s %10s\n", "16-bit patch, 4000 samples", "p", "direct p", "change");
  double largest = 0.0;
  int verdicts_changed = 0;
  for (double noise : {2.0, 3.0, 8.0}) {
    for (unsigned seed = 0; seed < 8; ++seed) {
      std::vector<cv::Vec3d> samples = patch(4000, noise, false, 100 + seed, 65535.0);
      const bool tails = seed % 4 == 3;
      if (tails) {
        const std::vector<cv::Vec3d> wide = patch(4000, 2.0 * noise, false, 500 + seed, 65535.0);
        for (std::size_t i = 0; i < samples.size(); i += 40) samples[i] = wide[i];
      }
      const cv::Vec3d mean = mean_of(samples);
      const cv::Matx33d covariance = covariance_of(samples);
      const double p = spectrova::henze_zirkler_test(samples, mean, covariance);
      const double direct =
          spectrova::testing::direct_henze_zirkler_test(samples, mean, covariance);
      largest = std::max(largest, std::fabs(p - direct));
      verdicts_changed += (p > 0.01) != (direct > 0.01) ? 1 : 0;
      std::printf("noise %.0f, seed %u%-21s %10.4g %10.4g %+10.4f\n", noise, seed,
                  tails ? ", heavy tails" : "", p, direct, p - direct);
    }
  }
  std::printf("largest change %.4f; verdicts at 0.01 changed: %d\n", largest, verdicts_changed);
  return 0;
}

}  // namespace

// Times in milliseconds, medians of a few runs: the battery, the reliability
// weight, the direct skewness double sum T and pair sum G (n^2 terms each), and
// G by each of its methods (grouped pairs only up to 20,000 distinct samples).
// With "--no-direct" the direct sums (seconds at 22,500 samples) are left out.
// Then the battery on 16-bit patches, which it tests as rounded onto a lattice.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "photo") return photograph(argc > 2 ? argv[2] : "");
  if (argc > 1 && std::string(argv[1]) == "accuracy") return accuracy();
  if (argc > 2 && std::string(argv[1]) == "verdicts") return verdicts(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "power") return power();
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
      const cv::Vec3d mean = mean_of(p.samples);
      const cv::Matx33d covariance = covariance_of(p.samples);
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
  std::printf("\n16-bit patches (k / 65535)            battery\n");
  for (int n : {22500, 100000}) {
    for (double noise : {1.0, 3.0, 8.0}) {
      for (bool edge : {false, true}) {
        if (edge && noise != 8.0) continue;
        const std::vector<cv::Vec3d> samples = patch(n, noise, edge, 7, 65535.0);
        const double battery = median_millis(
            [&] { sink = sink + spectrova::test_normality(samples, 0.01).henze_zirkler_p_value; },
            7);
        std::printf("n %-6d noise %.0f%-22s %8.3f ms\n", n, noise, edge ? ", edge" : "", battery);
      }
    }
  }
  return 0;
}
