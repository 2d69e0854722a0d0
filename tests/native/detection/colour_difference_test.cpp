#include "colour_difference.hpp"

#include <gtest/gtest.h>

#include "calibration/cielab.hpp"
#include "detection/reference_table.hpp"

namespace spectrova {
namespace {

// Pairs and differences from Sharma, Wu and Dalal's CIEDE2000 test data,
// among them the pairs around the hue-angle discontinuities.
TEST(Ciede2000, PublishedTestData) {
  struct Case {
    cv::Vec3d lab1, lab2;
    double difference;
  };
  const std::vector<Case> cases = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0009}, 7.1792},
      {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0011}, 7.2195},
      {{50.0, -0.001, 2.49}, {50.0, 0.0009, -2.49}, 4.8045},
      {{50.0, -0.001, 2.49}, {50.0, 0.0011, -2.49}, 4.7461},
      {{50.0, 2.5, 0.0}, {50.0, 0.0, -2.5}, 4.3065},
      {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
      {{50.0, 2.5, 0.0}, {61.0, -5.0, 29.0}, 22.8977},
      {{50.0, 2.5, 0.0}, {56.0, -27.0, -3.0}, 31.9030},
      {{50.0, 2.5, 0.0}, {58.0, 24.0, 15.0}, 19.4535},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(testing::ciede2000(c.lab1, c.lab2), c.difference, 5e-5) << c.lab1 << c.lab2;
    EXPECT_NEAR(testing::ciede2000(c.lab2, c.lab1), c.difference, 5e-5) << c.lab2 << c.lab1;
  }
  EXPECT_EQ(testing::ciede2000({40.0, 10.0, -5.0}, {40.0, 10.0, -5.0}), 0.0);
}

// Back from the camera model's target to the chart's reference values.
TEST(LinearSrgbToLab, InvertsTheTargetConversion) {
  for (const cv::Vec3d& lab : detail::default_reference_table()) {
    const cv::Vec3d back = testing::linear_srgb_to_lab(detail::lab_to_linear_srgb(lab.val));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], lab[c], 1e-6) << lab;
  }
  // The D65 white of linear sRGB is the D50 white after adaptation.
  const cv::Vec3d white = testing::linear_srgb_to_lab({1.0, 1.0, 1.0});
  EXPECT_NEAR(white[0], 100.0, 1e-3);
  EXPECT_NEAR(white[1], 0.0, 1e-2);
  EXPECT_NEAR(white[2], 0.0, 1e-2);
}

}  // namespace
}  // namespace spectrova
