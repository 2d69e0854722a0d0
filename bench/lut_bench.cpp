// create_lut at 129 points per axis, and apply_lut on a 24-megapixel 8-bit
// photograph (the real test photograph enlarged) against OpenColorIO's own apply on the same image
// already in float, written into a result allocated beforehand. write_cube for comparison.
// Then the exact path that applies a calibration to photographs: encode_photo
// of the same 24 MP photograph to 8-bit sRGB with the photograph's own
// root-polynomial calibration, on all of OpenCV's threads and on one, beside
// infer_levels (the evaluation alone, into a new float image).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.hpp"
#include "spectrova/detection.hpp"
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

  spectrova::Solver camera;
  camera.solve(spectrova::detect(photo, 1.0), {false, "root-polynomial"});
  cv::Mat bgr;
  cv::cvtColor(bytes, bgr, cv::COLOR_RGB2BGR);
  spectrova::LutOptions srgb;
  srgb.encoding = spectrova::OutputEncoding::srgb_display;
  cv::Mat encoded(bgr.size(), CV_8UC3);
  const auto encode = [&] {
    spectrova::encode_photo(camera, bgr, encoded, CV_8U, srgb, spectrova::ChannelOrder::bgr);
  };
  const int threads = cv::getNumThreads();
  const std::vector<double> all = spectrova::bench::median_seconds(
      {encode, [&] { sink = camera.infer_levels(bytes); }}, kRounds);
  cv::setNumThreads(1);
  const std::vector<double> one = spectrova::bench::median_seconds({encode}, kRounds);
  cv::setNumThreads(threads);
  std::printf("24 MP, 8-bit sRGB output, root-polynomial calibration\n");
  std::printf("  encode_photo, %d threads    %.3f s\n", threads, all[0]);
  std::printf("  encode_photo, 1 thread     %.3f s\n", one[0]);
  std::printf("  infer_levels, %d threads    %.3f s\n", threads, all[1]);
  return 0;
}
