#include "lut/create_lut.hpp"

#include <array>
#include <cmath>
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
  for (int i = 0; i < 4; ++i) std::getline(cube, line);  // the comment and the header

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

// A cubic fitted over the chart's range explodes below it (about 1e79 at 0);
// kept with its domain, every lattice entry over [0, 1]^3 is finite and sane.
TEST_F(LutTest, LatticeOfAnExplodingCubicIsFiniteWithItsDomain) {
  const std::array<double, 4> luma = {0.5, 1.5, -0.3, -0.08};
  const std::array<double, 9> matrix = {1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18};
  const int n = 65;
  // The fault a kept domain mends, which no table takes in.
  expect_error<std::runtime_error>(
      [&] { detail::create_lut_transform(unchecked_model(luma, matrix), n); },
      "The LUT holds a non-finite value");
  const OCIO::Lut3DTransformRcPtr bounded =
      detail::create_lut_transform(model(luma, matrix, "0.05, 0.93"), n);
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        float value[3];
        bounded->getValue(r, g, b, value[0], value[1], value[2]);
        for (const float v : value) ASSERT_TRUE(std::abs(v) < 10.0f) << r << " " << g << " " << b;
      }
    }
  }
}

TEST_F(LutTest, ExportersRefuseANonFiniteCalibration) {
  const Solver solver =
      unchecked_model({0.0, 1.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {std::nan(""), 0.9});
  const std::string message = "Calibration holds a non-finite value.";
  expect_error<std::runtime_error>([&] { create_lut(solver, 2); }, message);
  expect_error<std::runtime_error>([&] { write_cube(solver, path("x.cube"), 2, ""); }, message);
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace spectrova::testing
