// Solver::infer on a 24-megapixel CV_64FC3 image, against a plain copy of the
// same image (the memory-bound limit) and, when given a Python interpreter and
// bench/infer_numpy.py, against the same formula written with NumPy:
//
//   bench_infer [PYTHON bench/infer_numpy.py]
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "calibration/infer_kernel.hpp"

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

  cv::Mat sink;
  const std::vector<double> t = spectrova::bench::median_seconds(
      {[&] { sink = image.clone(); }, [&] { sink = solver.infer(image); }}, kRounds);
  std::printf("24 MP CV_64FC3, median of %d rounds, tone curve built for %s\n", kRounds,
              spectrova::detail::tone_curve_variants().front().name);
  std::printf("  copy   %.3f s\n", t[0]);
  std::printf("  infer  %.3f s  (%.2fx the copy)\n", t[1], t[1] / t[0]);
  if (argc == 3) {
    const double numpy =
        numpy_seconds(argv[1], argv[2], solver.get_luma_params(), solver.get_ccm());
    if (numpy > 0.0) {
      std::printf("  numpy  %.3f s  (%.2fx infer)\n", numpy, numpy / t[1]);
    } else {
      std::printf("  numpy  failed\n");
    }
  }
  return 0;
}
