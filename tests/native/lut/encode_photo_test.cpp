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
// the processor, clipped, times the top level and rounded half to even.
std::vector<int> per_pixel_levels(const std::vector<float>& values, float scale,
                                  const OCIO::ConstCPUProcessorRcPtr& curve, float top) {
  std::vector<float> pixels;
  for (float v : values) pixels.insert(pixels.end(), 3, scale * v);
  if (curve) {
    OCIO::PackedImageDesc image(pixels.data(), static_cast<long>(values.size()), 1, 3);
    curve->apply(image);
  }
  std::vector<int> levels;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float encoded = std::min(std::max(pixels[3 * i], 0.0f), 1.0f);
    levels.push_back(static_cast<int>(std::nearbyint(encoded * top)));
  }
  return levels;
}

template <typename Sample>
class LevelQuantiserTest : public ::testing::Test {};
using LevelSamples = ::testing::Types<std::uint8_t, std::uint16_t>;
TYPED_TEST_SUITE(LevelQuantiserTest, LevelSamples);

// Every stride-th float from 0 to 4 (a float at least every table bucket), and
// on both sides of every level's first float, which a bisection between two
// samples of different levels finds through the per-pixel path: each
// threshold is met exactly, from both sides. For 8 bits, every float between
// two such samples too.
TYPED_TEST(LevelQuantiserTest, GivesThePerPixelLevelOnBothSidesOfEveryThreshold) {
  using Quantiser = detail::LevelQuantiser<TypeParam>;
  constexpr int kTop = static_cast<int>(Quantiser::kTop);
  constexpr bool kEveryFloat = kTop == 255;
  const std::uint32_t stride = kTop == 255 ? 4096 : 1024;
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
      const Quantiser quantise(curve, scale);
      std::vector<float> sweep;
      for (std::uint32_t bits = 0; bits <= top_bits; bits += stride) {
        sweep.push_back(from_bits(bits));
      }
      const std::vector<int> coarse = per_pixel_levels(sweep, scale, curve, kTop);
      std::vector<float> values = sweep;
      // (below, above]: the first float of level above.level lies in it.
      struct Search {
        std::uint32_t below, above;
        int level;
      };
      std::vector<Search> searches;
      for (std::size_t i = 0; i + 1 < sweep.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &sweep[i], sizeof bits);
        for (int level = coarse[i] + 1; level <= coarse[i + 1]; ++level) {
          searches.push_back({bits, bits + stride, level});
        }
        if (kEveryFloat && coarse[i] != coarse[i + 1]) {
          for (std::uint32_t b = bits + 1; b < bits + stride; ++b) values.push_back(from_bits(b));
        }
      }
      for (bool open = true; open;) {
        open = false;
        std::vector<float> middles;
        for (const Search& search : searches) {
          middles.push_back(from_bits(search.below + (search.above - search.below) / 2));
        }
        const std::vector<int> levels = per_pixel_levels(middles, scale, curve, kTop);
        for (std::size_t j = 0; j < searches.size(); ++j) {
          Search& search = searches[j];
          if (search.above - search.below <= 1) continue;
          const std::uint32_t middle = search.below + (search.above - search.below) / 2;
          (levels[j] >= search.level ? search.above : search.below) = middle;
          open = open || search.above - search.below > 1;
        }
      }
      for (const Search& search : searches) {
        values.push_back(from_bits(search.below));
        values.push_back(from_bits(search.above));
      }
      const std::vector<int> expected = per_pixel_levels(values, scale, curve, kTop);
      int wrong = 0;
      for (std::size_t i = 0; i < values.size(); ++i) {
        for (int c = 0; c < 3; ++c) wrong += quantise(c, values[i]) != expected[i];
      }
      EXPECT_GE(searches.size(), static_cast<std::size_t>(kTop));  // every level reached
      EXPECT_EQ(wrong, 0) << output_encoding_name(encoding) << ", scale " << scale;
      EXPECT_EQ(quantise(0, 1e30f), kTop);
      EXPECT_EQ(quantise(1, std::numeric_limits<float>::infinity()), kTop);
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
