// The drawing of the calibration report's picture: 8-bit BGR pieces, each
// photograph scaled down by pixel-area averaging, patches outlined with
// antialiased polygons, swatches as rectangles, and white text in OpenCV's
// Hershey simplex font, over a dark halo where it lies on a photograph. The
// report's layout composes these pieces (python/spectrova/report.py).
//
//   ReportCanvas band(960, 28, 40);          // 960 x 28 of grey level 40
//   band.label("photo 1", {12, 20}, 0.5, 1, false);
//   ReportCanvas view = ReportCanvas::scaled(photo, {0, 0, 4000, 3000}, {960, 720});
//   view.outline({{10, 10}, {50, 10}, {50, 40}}, {0, 255, 0}, 3);
//   cv::Mat picture = view.pixels();
//
// scaled throws std::invalid_argument "the region (x0, y0, x1, y1) does not
// lie inside the 4000 x 3000 picture" and "a report shows 8- or 16-bit BGR
// pictures"; place throws std::invalid_argument "a 20 x 20 picture does not
// fit the 960 x 28 canvas at (950, 0)".
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace spectrova::detail {

class ReportCanvas {
 public:
  // width x height pixels of one grey level.
  ReportCanvas(int width, int height, int grey);

  // The region of an 8- or 16-bit BGR picture (16-bit levels taken to 8 bits
  // by 255 / 65535, rounded), resized to size by pixel-area averaging.
  static ReportCanvas scaled(const cv::Mat& picture, const cv::Rect& region, cv::Size size);

  // text in white with the left end of its baseline at origin, at scale times
  // the font's height of about 22 pixels; over a black outline two pixels
  // thicker when halo, so that it reads on any colour.
  void label(const std::string& text, cv::Point origin, double scale, int thickness, bool halo);

  // The closed antialiased polygon through points, thickness pixels wide.
  void outline(const std::vector<cv::Point>& points, const cv::Scalar& bgr, int thickness);

  // The rectangle between two opposite corners, filled when thickness is negative.
  void rectangle(cv::Point corner, cv::Point opposite, const cv::Scalar& bgr, int thickness);

  // An 8-bit BGR picture placed with its top left corner at origin, resized
  // bilinearly to size first unless size is empty.
  void place(const cv::Mat& picture, cv::Point origin, cv::Size size = {});

  const cv::Mat& pixels() const { return pixels_; }

 private:
  explicit ReportCanvas(cv::Mat pixels) : pixels_(std::move(pixels)) {}
  cv::Mat pixels_;
};

// OpenCV's viridis colour map as 256 BGR colours (a 256 x 1 CV_8UC3 image),
// dark violet to yellow: perceptually ordered and readable with any colour vision.
cv::Mat viridis_scale();

}  // namespace spectrova::detail
