// detect on small arbitrary 8-bit images: an empty or partial list, never a
// crash, and every record consistent with its samples.
#include "fuzz_input.hpp"
#include "spectrova/detection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  const int cols = 1 + input.take<std::uint8_t>() % 96;
  const int rows = 1 + input.take<std::uint8_t>() % 96;
  const float lower = (input.take<std::uint8_t>() % 32) / 255.0f;
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < rows && input.remaining() > 0; ++y) {
    for (int x = 0; x < cols && input.remaining() > 0; ++x) {
      image.at<cv::Vec3b>(y, x) = {input.take<std::uint8_t>(), input.take<std::uint8_t>(),
                                   input.take<std::uint8_t>()};
    }
  }
  for (const spectrova::PatchStatistics& p : spectrova::detect(image, 1.0, lower, 0.99f)) {
    if (p.pixel_count < 10 || static_cast<std::size_t>(p.pixel_count) != p.samples.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
