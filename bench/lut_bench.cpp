// create_lut at 129 points per axis, and apply_lut on a 24-megapixel 8-bit
// image against OpenColorIO's own apply on the same image already in float,
// written into a result allocated beforehand. write_cube for comparison.
#include <OpenColorIO/OpenColorIO.h>

#include <cstdio>
#include <filesystem>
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

  cv::Mat bytes(4000, 6000, CV_8UC3);
  cv::theRNG().state = 5;
  cv::randu(bytes, 0, 256);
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
