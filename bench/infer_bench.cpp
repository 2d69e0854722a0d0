// Solver::infer on a 24-megapixel CV_64FC3 image, against a plain copy of the
// same image (the memory-bound limit), the same rows through each build of the
// tone curve (then the vectorised mix) and through the scalar formula, and, when given a Python
// interpreter and bench/infer_numpy.py, the same formula written with NumPy:
//
//   bench_infer [PYTHON bench/infer_numpy.py]
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "calibration/mix_kernel.hpp"

namespace {

constexpr int kRows = 4000;
constexpr int kCols = 6000;
constexpr int kRounds = 7;

// The NumPy script prints its median time in seconds as its last line.
double numpy_seconds(const std::string& python, const std::string& script,
                     const std::vector<double>& luma, const cv::Mat& ccm) {
  std::ostringstream command;
  command.precision(17);
  command << python << ' ' << script << ' ' << kRows << ' ' << kCols << ' ' << kRounds;
  for (double p : luma) command << ' ' << p;
  for (int i = 0; i < 9; ++i) command << ' ' << ccm.at<double>(i / 3, i % 3);
  FILE* pipe = popen(command.str().c_str(), "r");
  if (pipe == nullptr) return -1.0;
  double seconds = -1.0;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "%lf", &seconds);
  return pclose(pipe) == 0 ? seconds : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const spectrova::Solver solver = spectrova::bench::fitted_solver();
  cv::Mat image(kRows, kCols, CV_64FC3);
  cv::theRNG().state = 5;
  cv::randu(image, 0.0, 1.0);

  // The same work with each build of the tone curve, and with the scalar
  // formula, for comparison.
  const std::vector<double> luma = solver.get_luma_params();
  const std::pair<double, double> domain = solver.get_tone_curve_domain();
  const spectrova::detail::ToneCurve curve(luma.data(), domain.first, domain.second);
  const cv::Mat ccm = solver.get_ccm();
  const auto rows_with = [&](const std::function<void(const double*, double*)>& row) {
    cv::Mat out(image.size(), CV_64FC3);
    for (int y = 0; y < image.rows; ++y) row(image.ptr<double>(y), out.ptr<double>(y));
    return out;
  };
  cv::Mat sink;
  std::vector<std::function<void()>> contenders = {[&] { sink = image.clone(); },
                                                   [&] { sink = solver.infer(image); }};
  const auto& variants = spectrova::detail::tone_curve_variants();
  for (const auto& variant : variants) {
    contenders.push_back([&] {
      sink = rows_with([&](const double* in, double* out) {
        std::vector<double> curved(3 * kCols);
        spectrova::detail::log_cubic_curve(in, curved.data(), curved.size(), curve, variant.block);
        spectrova::detail::mix_all(spectrova::detail::log_cubic_mix, ccm.ptr<double>(),
                                   curved.data(), out, kCols);
      });
    });
  }
  contenders.push_back([&] {
    sink = rows_with([&](const double* in, double* out) {
      const double* m = ccm.ptr<double>();
      for (int x = 0; x < kCols; ++x, in += 3, out += 3) {
        const double y[3] = {curve(in[0]), curve(in[1]), curve(in[2])};
        for (int r = 0; r < 3; ++r)
          out[r] = m[3 * r] * y[0] + m[3 * r + 1] * y[1] + m[3 * r + 2] * y[2];
      }
    });
  });
  const std::vector<double> t = spectrova::bench::median_seconds(contenders, kRounds);

  std::printf("24 MP CV_64FC3, median of %d rounds\n", kRounds);
  std::printf("  copy                 %.3f s\n", t[0]);
  std::printf("  infer                %.3f s  (%.2fx the copy)\n", t[1], t[1] / t[0]);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    std::printf("    tone curve %-8s %.3f s  (%.2fx the copy)\n", variants[i].name, t[2 + i],
                t[2 + i] / t[0]);
  }
  const double scalar = t.back();
  std::printf("    scalar formula      %.3f s  (%.2fx the copy)\n", scalar, scalar / t[0]);
  if (argc == 3) {
    const double numpy = numpy_seconds(argv[1], argv[2], luma, ccm);
    if (numpy > 0.0) {
      std::printf("  numpy                %.3f s  (%.2fx infer)\n", numpy, numpy / t[1]);
    } else {
      std::printf("  numpy                failed\n");
    }
  }
  return 0;
}
