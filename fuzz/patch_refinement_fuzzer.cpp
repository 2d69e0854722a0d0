// Patch refinement on small arbitrary 8- and 16-bit images, from a chart box
// the input places anywhere (degenerate, outside, huge): as many corners back
// as went in, never a crash.
#include "detection/chart_geometry.hpp"
#include "detection/patch_refinement.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  const int cols = 1 + input.take<std::uint8_t>() % 160;
  const int rows = 1 + input.take<std::uint8_t>() % 160;
  const bool sixteen = (input.take<std::uint8_t>() & 1) != 0;
  std::vector<cv::Point2f> box;
  for (int k = 0; k < 4; ++k) {
    const float x = static_cast<float>(input.take<std::int16_t>()) / 64.0f;
    const float y = static_cast<float>(input.take<std::int16_t>()) / 64.0f;
    box.emplace_back(x, y);
  }
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < rows && input.remaining() > 0; ++y) {
    for (int x = 0; x < cols && input.remaining() > 0; ++x) {
      image.at<cv::Vec3b>(y, x) = {input.take<std::uint8_t>(), input.take<std::uint8_t>(),
                                   input.take<std::uint8_t>()};
    }
  }
  if (sixteen) image.convertTo(image, CV_16U, 257.0);
  const spectrova::detail::ChartLayout layout =
      spectrova::detail::chart_layout(spectrova::ChartType::MCC24);
  const std::vector<cv::Point2f> corners = spectrova::detail::patch_corners_from_box(box, layout);
  if (spectrova::detail::refine_patch_corners(image, corners, layout).size() != corners.size()) {
    __builtin_trap();
  }
  return 0;
}
