#include "io/png_encoder.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "expect_error.hpp"

namespace spectrova::testing {
namespace {

// Rows are read at the picture's own stride: a region of a larger picture
// (as a picture beyond 2^31 samples, which OpenCV never flags continuous)
// is written as its continuous copy is, and libpng reads back its pixels.
TEST(PngEncoder, APictureThatIsNotContinuousIsWrittenAsItsCopy) {
  for (const int type : {CV_8UC3, CV_16UC3}) {
    SCOPED_TRACE(type);
    cv::Mat whole(300, 41, type);
    cv::randu(whole, 0, type == CV_8UC3 ? 256 : 65536);
    const cv::Mat region = whole(cv::Rect(3, 5, 29, 290));
    ASSERT_FALSE(region.isContinuous());
    const std::vector<unsigned char> png = detail::encode_png(region, ChannelOrder::bgr, {});
    EXPECT_EQ(png, detail::encode_png(region.clone(), ChannelOrder::bgr, {}));
    const cv::Mat read = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), type);
    EXPECT_EQ(cv::norm(read, region, cv::NORM_INF), 0.0);
  }
}

TEST(PngEncoder, OnlyThreeChannelsOfEightOrSixteenBitsAreTaken) {
  for (const int type : {CV_8UC1, CV_8UC4, CV_32FC3, CV_16SC3}) {
    SCOPED_TRACE(type);
    const cv::Mat pixels(2, 2, type, cv::Scalar::all(0));
    expect_error<std::invalid_argument>(
        [&] { detail::encode_png(pixels, ChannelOrder::rgb, {}); },
        "PNG pixels must be CV_8UC3 or CV_16UC3");
  }
}

}  // namespace
}  // namespace spectrova::testing
