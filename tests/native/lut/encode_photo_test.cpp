#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include "lut/level_quantiser.hpp"
#include "lut/output_encoding.hpp"
#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

namespace OCIO = OCIO_NAMESPACE;

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// What the per-pixel path gives for each value: scaled in float, encoded by
// the processor, clipped, times 255 and rounded half to even.
std::vector<int> per_pixel_levels(const std::vector<float>& values, float scale,
                                  const OCIO::ConstCPUProcessorRcPtr& curve) {
  std::vector<float> pixels;
  for (float v : values) pixels.insert(pixels.end(), 3, scale * v);
  if (curve) {
    OCIO::PackedImageDesc image(pixels.data(), static_cast<long>(values.size()), 1, 3);
    curve->apply(image);
  }
  std::vector<int> levels;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float encoded = std::min(std::max(pixels[3 * i], 0.0f), 1.0f);
    levels.push_back(static_cast<int>(std::nearbyint(encoded * 255.0f)));
  }
  return levels;
}

// Every 4096th float from 0 to 4, then every float between two samples whose
// levels differ: each threshold is met exactly, from both sides.
TEST(LevelQuantiser, GivesThePerPixelLevelOnBothSidesOfEveryThreshold) {
  const float top = 4.0f;
  std::uint32_t top_bits;
  std::memcpy(&top_bits, &top, sizeof top);
  for (const OutputEncoding encoding :
       {OutputEncoding::scene_linear_srgb, OutputEncoding::srgb_display,
        OutputEncoding::rec709_display}) {
    const OCIO::GroupTransformRcPtr transform = detail::output_transform({encoding, 1.0, 1.0});
    const OCIO::ConstCPUProcessorRcPtr curve =
        transform ? detail::cpu_processor(transform) : nullptr;
    for (const float scale : {1.0f, 0.37f, 2.9f}) {
      const detail::LevelQuantiser quantise(curve, scale);
      std::vector<float> sweep;
      for (std::uint32_t bits = 0; bits <= top_bits; bits += 4096) sweep.push_back(from_bits(bits));
      const std::vector<int> coarse = per_pixel_levels(sweep, scale, curve);
      std::vector<float> values = sweep;
      for (std::size_t i = 0; i + 1 < sweep.size(); ++i) {
        if (coarse[i] == coarse[i + 1]) continue;
        std::uint32_t bits;
        std::memcpy(&bits, &sweep[i], sizeof bits);
        for (std::uint32_t b = bits + 1; b < bits + 4096; ++b) values.push_back(from_bits(b));
      }
      const std::vector<int> expected = per_pixel_levels(values, scale, curve);
      int wrong = 0;
      for (std::size_t i = 0; i < values.size(); ++i) {
        for (int c = 0; c < 3; ++c) wrong += quantise(c, values[i]) != expected[i];
      }
      EXPECT_EQ(wrong, 0) << output_encoding_name(encoding) << ", scale " << scale;
      EXPECT_EQ(quantise(0, 1e30f), 255);
      EXPECT_EQ(quantise(1, std::numeric_limits<float>::infinity()), 255);
      for (const float nothing : {-0.0f, -1e-30f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(quantise(2, nothing), 0);
      }
    }
  }
}

TEST_F(LutTest, EncodePhotoRefusesWhatItCannotApply) {
  const Solver solver = camera();
  const cv::Mat photo(2, 3, CV_8UC3, cv::Scalar::all(128));
  cv::Mat output;
  expect_error<std::invalid_argument>([&] { encode_photo(solver, photo, output, CV_16S); },
                                      "Output depth must be CV_8U, CV_16U or CV_32F.");
  expect_error<std::invalid_argument>(
      [&] {
        encode_photo(solver, photo, output, CV_8U, {OutputEncoding::srgb_display, 0.0, 1.0});
      },
      "exposure_scale must be positive and finite");
  expect_error<std::invalid_argument>([&] { encode_photo(solver, cv::Mat(), output, CV_8U); },
                                      "Input image is empty.");
  expect_error<std::invalid_argument>(
      [&] { encode_photo(solver, cv::Mat(2, 3, CV_32FC3), output, CV_8U); },
      "Image must be CV_8UC3 or CV_16UC3.");
  expect_error<std::runtime_error>([&] { encode_photo(Solver(), photo, output, CV_8U); },
                                   "No calibration loaded.");
  // White times a scale beyond float (1e300, as from --exposure 1e-300) would
  // write inf and NaN: refused before any pixel, at every depth and for 16 bits too.
  for (const int depth : {CV_8U, CV_32F}) {
    for (const cv::Mat& input : {photo, cv::Mat(2, 3, CV_16UC3, cv::Scalar::all(9))}) {
      expect_error<std::invalid_argument>(
          [&] {
            encode_photo(solver, input, output, depth,
                         {OutputEncoding::scene_linear_srgb, 1e300, 1.0});
          },
          "exposure_scale makes the output non-finite.");
    }
  }
  EXPECT_TRUE(output.empty());
}

// The result goes where the caller's matrix already is when it fits.
TEST_F(LutTest, EncodePhotoWritesIntoAMatrixOfTheRightShape) {
  const Solver solver = camera();
  const cv::Mat photo(5, 4, CV_16UC3, cv::Scalar(9000, 30000, 60000));
  cv::Mat output(5, 4, CV_16UC3, cv::Scalar::all(0));
  const uchar* memory = output.data;
  encode_photo(solver, photo, output, CV_16U);
  EXPECT_EQ(output.data, memory);
  cv::Mat expected;
  solver.infer_levels(photo).convertTo(expected, CV_16U, 65535.0);
  EXPECT_EQ(cv::norm(output, expected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace spectrova::testing
