#include "lut/create_lut.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

namespace OCIO = OCIO_NAMESPACE;

TEST_F(LutTest, ProcessorTableEqualsTheCubeEntryByEntry) {
  const Solver solver = camera();
  const int n = 5;
  write_cube(solver, path("c.cube"), n, "");
  std::istringstream cube(read_file(path("c.cube")));
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(cube, line);

  const OCIO::Lut3DTransformRcPtr lut = detail::create_lut_transform(solver, n);
  EXPECT_EQ(lut->getGridSize(), static_cast<unsigned long>(n));
  EXPECT_EQ(lut->getInterpolation(), OCIO::INTERP_LINEAR);
  // Every lattice point, in file order, looked up by the processor.
  cv::Mat points(1, n * n * n, CV_32FC3);
  for (int k = 0; k < n * n * n; ++k) {
    points.at<cv::Vec3f>(0, k) = cv::Vec3f(k % n, k / n % n, k / (n * n)) / float(n - 1);
  }
  const cv::Mat looked_up = apply_lut(points, create_lut(solver, n));

  bool leaves_unit_range = false;
  for (int k = 0; k < n * n * n; ++k) {
    float value[3];
    lut->getValue(k % n, k / n % n, k / (n * n), value[0], value[1], value[2]);
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.6f %.6f %.6f", value[0], value[1], value[2]);
    ASSERT_TRUE(std::getline(cube, line));
    EXPECT_EQ(line, printed) << k;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(looked_up.at<cv::Vec3f>(0, k)[c], value[c], 1e-6f) << k;
      leaves_unit_range |= value[c] < 0.0f || value[c] > 1.0f;
    }
  }
  EXPECT_FALSE(std::getline(cube, line));
  EXPECT_TRUE(leaves_unit_range);  // the table is not clamped

  // The point itself, narrowed to single precision.
  const cv::Vec3d point(0.75, 0.25, 0.5);
  const cv::Vec3d expected = solver.infer(cv::Mat(1, 1, CV_64FC3, point)).at<cv::Vec3d>(0, 0);
  float value[3];
  lut->getValue(3, 1, 2, value[0], value[1], value[2]);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(value[c], static_cast<float>(expected[c]));
}

TEST_F(LutTest, CreateLutRejectsSizesAndMissingCalibration) {
  const Solver empty;
  const Solver solver = camera();
  for (const int size : {1, 0, -2}) {
    expect_error<std::invalid_argument>([&] { create_lut(solver, size); }, "lut_size must be >= 2");
  }
  expect_error<std::invalid_argument>([&] { create_lut(empty, 1); }, "lut_size must be >= 2");
  expect_error<std::runtime_error>([&] { create_lut(empty, 2); }, "No calibration loaded.");
  // Beyond what OpenColorIO holds, its own error, raised before any sampling.
  try {
    create_lut(empty, 130);
    ADD_FAILURE() << "no exception";
  } catch (const OCIO::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("130"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace spectrova::testing
