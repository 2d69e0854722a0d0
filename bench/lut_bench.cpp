// create_lut at 129 points per axis, and apply_lut on a 24-megapixel 8-bit
// photograph (the real test photograph enlarged) against OpenColorIO's own apply on the same image
// already in float, written into a result allocated beforehand. write_cube for comparison.
#include <OpenColorIO/OpenColorIO.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "spectrova/lut.hpp"

namespace {

namespace OCIO = OCIO_NAMESPACE;

constexpr int kRounds = 7;

OCIO::PackedImageDesc describe(cv::Mat& image) {
  return OCIO::PackedImageDesc(image.data, image.cols, image.rows, 3);
}

}  // namespace

int main() {
  const spectrova::Solver solver = spectrova::bench::fitted_solver();
  std::printf("median of %d rounds\n", kRounds);

  spectrova::LutProcessor lut;
  const std::string cube =
      (std::filesystem::temp_directory_path() / "spectrova-bench.cube").string();
  const std::vector<double> make =
      spectrova::bench::median_seconds({[&] { lut = spectrova::create_lut(solver, 129); },
                                        [&] { spectrova::write_cube(solver, cube, 33, "bench"); },
                                        [&] { spectrova::write_cube(solver, cube, 129, "bench"); }},
                                       kRounds);
  std::filesystem::remove(cube);
  std::printf("  create_lut(129)            %.3f s\n", make[0]);
  std::printf("  write_cube(33)             %.3f s\n", make[1]);
  std::printf("  write_cube(129)            %.3f s\n", make[2]);

  // A photograph, not random pixels: neighbouring pixels fall in neighbouring
  // cells of the table, as in every real image.
  cv::Mat photo = cv::imread(SPECTROVA_TEST_DATA_DIR "/photos/chart-hand-held.jpg");
  cv::Mat bytes;
  cv::resize(photo, bytes, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
  cv::cvtColor(bytes, bytes, cv::COLOR_BGR2RGB);
  cv::Mat floats;
  bytes.convertTo(floats, CV_32F, 1.0 / 255.0);
  cv::Mat out(floats.size(), CV_32FC3);
  cv::Mat sink;
  const std::vector<double> t =
      spectrova::bench::median_seconds({[&] {
                                          OCIO::PackedImageDesc in = describe(floats);
                                          OCIO::PackedImageDesc result = describe(out);
                                          lut->apply(in, result);
                                        },
                                        [&] { sink = spectrova::apply_lut(bytes, lut); },
                                        [&] { sink = spectrova::apply_lut(floats, lut); }},
                                       kRounds);
  std::printf("24 MP, 129-point LUT\n");
  std::printf("  OpenColorIO apply, float   %.3f s\n", t[0]);
  std::printf("  apply_lut, 8-bit           %.3f s  (%.2fx OpenColorIO)\n", t[1], t[1] / t[0]);
  std::printf("  apply_lut, float           %.3f s  (%.2fx OpenColorIO)\n", t[2], t[2] / t[0]);
  return 0;
}
