/*
 * Checks apply_lut against a size-5 table built from the fixture's camera calibration. Lattice
 * points must give the calibration's own output, and byte, float and double inputs holding the
 * same values must agree. A non-continuous view must match its copy, and an empty input must give
 * an empty float result. Wrong channel counts, unsupported depths and a null processor must throw.
 * SetUp builds the solver first and the processor from it, and calibrated() is the reference every
 * lattice case is compared with.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "lut_fixture.hpp"
#include "spectrova/lut.hpp"

namespace spectrova::testing {
namespace {

class ApplyLutTest : public LutTest {
 protected:
  void SetUp() override {
    LutTest::SetUp();
    // The solver must exist before the table is sampled from it on the next line.
    solver_ = camera();
    // With size 5, lattice points sit at multiples of 0.25, so 0, 0.25, 0.5, 0.75 and 1 hit table
    // entries exactly.
    lut_ = create_lut(solver_, 5);
  }

  // The calibration's own output for one RGB point, in single precision.
  cv::Vec3f calibrated(const cv::Vec3d& rgb) const {
    // The Vec3d result converts to Vec3f on return, which is where the single-precision narrowing
    // happens.
    return solver_.infer(cv::Mat(1, 1, CV_64FC3, rgb)).at<cv::Vec3d>(0, 0);
  }

  Solver solver_;
  LutProcessor lut_;
};

void expect_everywhere(const cv::Mat& result, cv::Size size, const cv::Vec3f& value) {
  ASSERT_EQ(result.type(), CV_32FC3);
  ASSERT_EQ(result.size(), size);
  for (auto it = result.begin<cv::Vec3f>(); it != result.end<cv::Vec3f>(); ++it) {
    for (int c = 0; c < 3; ++c) {
      // Tolerance grows with magnitude: for a value of 3.0 the allowed error is 2e-6 * 4 = 8e-6.
      EXPECT_NEAR((*it)[c], value[c], 2e-6f * (1.0f + std::abs(value[c])));
    }
  }
}

TEST_F(ApplyLutTest, LatticePointsOfEveryDepthGiveTheTableEntry) {
  const cv::Size size(7, 4);
  struct Case {
    cv::Mat image;
    cv::Vec3d point;
  };
  // 0.25, 0.5 and 0.75 are lattice points of a size-5 table.
  const std::vector<Case> cases = {
      {cv::Mat(size, CV_8UC3, cv::Scalar::all(255)), {1, 1, 1}},
      {cv::Mat(size, CV_8UC3, cv::Scalar::all(0)), {0, 0, 0}},
      {cv::Mat(size, CV_32FC3, cv::Scalar(0.75, 0.25, 0.5)), {0.75, 0.25, 0.5}},
      {cv::Mat(size, CV_64FC3, cv::Scalar(0.25, 1.0, 0.0)), {0.25, 1.0, 0.0}},
  };
  for (const Case& c : cases) {
    // The clone lets the test check afterwards that apply_lut left its input untouched.
    const cv::Mat before = c.image.clone();
    SCOPED_TRACE(c.point);
    // Bytes 255 and 0 read as 1.0 and 0.0, so they land on the table's corners too.
    expect_everywhere(apply_lut(c.image, lut_), size, calibrated(c.point));
    EXPECT_EQ(cv::norm(c.image, before, cv::NORM_INF), 0.0);
  }
}

TEST_F(ApplyLutTest, DepthsAgreeOnTheSameValues) {
  // Tall enough for bytes and doubles to be converted in several strips.
  cv::Mat bytes(37, 1000, CV_8UC3);
  cv::randu(bytes, 0, 256);
  cv::Mat floats, doubles;
  // Scaling by 1/255 presents the same values that the byte image is read as.
  bytes.convertTo(floats, CV_32F, 1.0 / 255.0);
  floats.convertTo(doubles, CV_64F);
  const cv::Mat from_floats = apply_lut(floats, lut_);
  // A double image is looked up as its single-precision copy; a byte v as v / 255.
  EXPECT_EQ(cv::norm(apply_lut(doubles, lut_), from_floats, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(apply_lut(bytes, lut_), from_floats, cv::NORM_INF), 0.0);
  // The first channel is looked up as red.
  cv::Mat swapped;
  cv::cvtColor(floats, swapped, cv::COLOR_RGB2BGR);
  EXPECT_GT(cv::norm(apply_lut(swapped, lut_), from_floats, cv::NORM_INF), 1e-3);
}

TEST_F(ApplyLutTest, ViewsIntoLargerImagesAreReadRowByRow) {
  for (const int type : {CV_32FC3, CV_8UC3, CV_64FC3}) {
    cv::Mat large(9, 11, type);
    // Floats are drawn from [0, 1), bytes from the full 0 to 255 range.
    cv::randu(large, 0, type == CV_8UC3 ? 256 : 1);
    const cv::Mat view = large(cv::Rect(2, 3, 5, 4));
    ASSERT_FALSE(view.isContinuous());
    EXPECT_EQ(cv::norm(apply_lut(view, lut_), apply_lut(view.clone(), lut_), cv::NORM_INF), 0.0)
        << type;
  }
}

TEST_F(ApplyLutTest, EmptyImageGivesAnEmptyResult) {
  const cv::Mat result = apply_lut(cv::Mat(0, 4, CV_8UC3), lut_);
  EXPECT_EQ(result.type(), CV_32FC3);
  // cv::Size is (width, height), so zero rows by four columns reads as (4, 0).
  EXPECT_EQ(result.size(), cv::Size(4, 0));
}

TEST_F(ApplyLutTest, RejectsForeignImagesAndANullProcessor) {
  const std::string channels = "Input image must have 3 channels (RGB)";
  const std::string type = "Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)";
  struct Case {
    cv::Mat image;
    std::string message;
  };
  const std::vector<Case> cases = {
      {cv::Mat(), channels},
      {cv::Mat(2, 2, CV_8UC1), channels},
      {cv::Mat(2, 2, CV_32FC4), channels},
      {cv::Mat(2, 2, CV_16SC4), channels},  // channels are checked before the depth
      {cv::Mat(2, 2, CV_16UC3), type},
      {cv::Mat(2, 2, CV_8SC3), type},
      {cv::Mat(2, 2, CV_32SC3), type},
  };
  for (const Case& c : cases) {
    expect_error<std::runtime_error>([&] { apply_lut(c.image, lut_); }, c.message);
  }
  // A null processor throws invalid_argument, whereas the image faults above throw runtime_error.
  expect_error<std::invalid_argument>([&] { apply_lut(cv::Mat(2, 2, CV_32FC3), nullptr); },
                                      "LUT processor is null.");
}

}  // namespace
}  // namespace spectrova::testing
