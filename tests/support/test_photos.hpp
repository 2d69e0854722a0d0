// The photographs under tests/data/photos.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <string>

namespace spectrova::testing {

// A real photograph (1024 x 768) of the 24-patch chart held in daylight.
inline cv::Mat hand_held_photo() {
  return cv::imread(std::string(SPECTROVA_TEST_DATA_DIR) + "/photos/chart-hand-held.jpg");
}

}  // namespace spectrova::testing
