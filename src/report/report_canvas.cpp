/*
 * Implements ReportCanvas, an 8-bit BGR image that its drawing calls change in place, and the
 * viridis scale. A canvas starts either blank at one grey level or as a region of a photograph
 * through scaled. Labels, outlines, rectangles and placed pictures are then drawn into pixels_ in
 * call order, each later call painting over earlier ones. Regions or placements outside the bounds
 * throw std::invalid_argument with both sizes in the message.
 */
#include "report/report_canvas.hpp"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace spectrova::detail {

namespace {

const cv::Scalar kText(255, 255, 255);
const cv::Scalar kHalo(0, 0, 0);

// Width first, as "4000 x 3000", for the error messages.
std::string size_text(const cv::Mat& image) {
  return std::to_string(image.cols) + " x " + std::to_string(image.rows);
}

}  // namespace

// cv::Mat takes rows before columns, so height comes first; grey fills all three channels.
ReportCanvas::ReportCanvas(int width, int height, int grey)
    : pixels_(height, width, CV_8UC3, cv::Scalar::all(grey)) {}

ReportCanvas ReportCanvas::scaled(const cv::Mat& picture, const cv::Rect& region, cv::Size size) {
  // Any other type, single-channel or floating point included, is rejected.
  if (picture.type() != CV_8UC3 && picture.type() != CV_16UC3) {
    throw std::invalid_argument("a report shows 8- or 16-bit BGR pictures");
  }
  // Clipping to the picture leaves the region unchanged only when it lies inside: (3900, 0, 200,
  // 100) in a 4000 x 3000 picture clips to width 100 and throws.
  if (region.empty() || (region & cv::Rect(0, 0, picture.cols, picture.rows)) != region) {
    throw std::invalid_argument(
        "the region (" + std::to_string(region.x) + ", " + std::to_string(region.y) + ", " +
        std::to_string(region.x + region.width) + ", " + std::to_string(region.y + region.height) +
        ") does not lie inside the " + size_text(picture) + " picture");
  }
  // A view sharing the picture's pixels; the conversion and the resize write new buffers, so the
  // caller's picture is left as it was.
  cv::Mat shown = picture(region);
  if (shown.depth() == CV_16U) {
    cv::Mat eight;
    // 65535 maps to 255; convertTo rounds and saturates, so 32768 becomes 128.
    shown.convertTo(eight, CV_8U, 255.0 / 65535.0);
    shown = eight;
  }
  cv::Mat resized;
  cv::resize(shown, resized, size, 0, 0, cv::INTER_AREA);
  return ReportCanvas(std::move(resized));
}

void ReportCanvas::label(const std::string& text, cv::Point origin, double scale, int thickness,
                         bool halo) {
  // The thicker black pass goes first so that the white text lands on its centre.
  if (halo) {
    cv::putText(pixels_, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, kHalo, thickness + 2,
                cv::LINE_AA);
  }
  cv::putText(pixels_, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, kText, thickness,
              cv::LINE_AA);
}

void ReportCanvas::outline(const std::vector<cv::Point>& points, const cv::Scalar& bgr,
                           int thickness) {
  cv::polylines(pixels_, points, true, bgr, thickness, cv::LINE_AA);
}

void ReportCanvas::rectangle(cv::Point corner, cv::Point opposite, const cv::Scalar& bgr,
                             int thickness) {
  cv::rectangle(pixels_, corner, opposite, bgr, thickness);
}

void ReportCanvas::place(const cv::Mat& picture, cv::Point origin, cv::Size size) {
  cv::Mat placed = picture;
  // With an empty size the picture is used at its own size.
  if (!size.empty()) cv::resize(picture, placed, size, 0, 0, cv::INTER_LINEAR);
  const cv::Rect target(origin, placed.size());
  // The type is checked after resizing; a 20 x 20 picture at (950, 0) on a 960-wide canvas clips
  // and throws.
  if (placed.type() != CV_8UC3 || (target & cv::Rect(0, 0, pixels_.cols, pixels_.rows)) != target) {
    throw std::invalid_argument("a " + size_text(placed) + " picture does not fit the " +
                                size_text(pixels_) + " canvas at (" + std::to_string(origin.x) +
                                ", " + std::to_string(origin.y) + ")");
  }
  // Copying into the region of interest writes straight into pixels_.
  placed.copyTo(pixels_(target));
}

cv::Mat viridis_scale() {
  // A 0 to 255 ramp, one level a row, which the colour map turns into one BGR colour a level.
  cv::Mat levels(256, 1, CV_8UC1);
  for (int i = 0; i < 256; ++i) levels.at<unsigned char>(i) = static_cast<unsigned char>(i);
  cv::Mat scale;
  cv::applyColorMap(levels, scale, cv::COLORMAP_VIRIDIS);
  return scale;
}

}  // namespace spectrova::detail
