#include "detection/noise_floor.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace spectrova {
namespace {

// A photograph of a smooth gradient (so that neighbours differ by far less
// than the noise) with Gaussian noise of sigma levels in one channel.
cv::Mat noisy(int depth, double sigma, int channel) {
  const double peak = depth == CV_16U ? 65535.0 : 255.0;
  cv::Mat image(400, 600, CV_64FC3);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      image.at<cv::Vec3d>(y, x) = cv::Vec3d::all(0.05 + x * 1e-6);
    }
  }
  image *= peak;
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  cv::Mat noise(image.size(), CV_64F);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
  planes[static_cast<std::size_t>(channel)] += noise;
  cv::merge(planes, image);
  cv::Mat quantised;
  image.convertTo(quantised, CV_MAKETYPE(depth, 3));
  return quantised;
}

TEST(NoiseFloor, MeasuresTheNoisiestChannel) {
  struct Case {
    int depth;
    double sigma;  // levels
    int channel;
  };
  const std::vector<Case> cases = {
      {CV_16U, 40.0, 0}, {CV_16U, 40.0, 2}, {CV_16U, 8.0, 1}, {CV_16U, 200.0, 1}, {CV_8U, 6.0, 0}};
  for (const Case& c : cases) {
    const double peak = c.depth == CV_16U ? 65535.0 : 255.0;
    const double measured = detail::photograph_noise(noisy(c.depth, c.sigma, c.channel)) * peak;
    EXPECT_NEAR(measured, c.sigma, 0.08 * c.sigma) << c.sigma << " in channel " << c.channel;
  }
}

TEST(NoiseFloor, IsFourSigmaBetweenOneLevelAndTheDefault) {
  struct Case {
    cv::Mat image;
    double floor;
  };
  const std::vector<Case> cases = {
      {noisy(CV_16U, 40.0, 1), 4.0 * 40.0 / 65535.0},
      {noisy(CV_16U, 0.0, 1), 1.0 / 65535.0},  // no noise: one level
      {noisy(CV_16U, 400.0, 1), 0.01},         // noisier than the default allows
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(detail::noise_floor(c.image, 0.01f), c.floor, 0.08 * c.floor);
  }
}

}  // namespace
}  // namespace spectrova
