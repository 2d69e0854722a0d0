/*
 * Renders a synthetic photograph of the 24-patch chart. Patch colours come from the default
 * reference table, passed through a KnownCamera and clipped. Each cell is placed by mapping the
 * chart layout from its model box onto the scene's box with a perspective transform. render_chart
 * paints a vertical background gradient, then the frame quad, then each cell, then blurs. It works
 * in a float image of 8-bit levels in B, G, R order and adds noise and quantises one row at a
 * time.
 */
#include "chart_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "detection/chart_geometry.hpp"
#include "detection/reference_table.hpp"

namespace spectrova::testing {
namespace {

// The number of fractional bits fillConvexPoly reads from point coordinates. Coordinates are
// scaled by 256, so x = 10.3 becomes cvRound(2636.8) = 2637, which is 10.30078 pixels.
constexpr int kSubpixelBits = 8;

// Converts R, G, B on [0, 1] to OpenCV's B, G, R order in 8-bit levels, left unrounded for the
// float image.
cv::Scalar bgr_levels(const cv::Vec3d& rgb) { return cv::Scalar(rgb[2], rgb[1], rgb[0]) * 255.0; }

// Fills a quadrilateral given in pixels with sub-pixel precision.
void fill_quad(cv::Mat& image, const std::array<cv::Point2f, 4>& quad, const cv::Vec3d& rgb) {
  std::array<cv::Point, 4> points;
  for (int i = 0; i < 4; ++i) {
    points[i] = cv::Point(cvRound(quad[i].x * (1 << kSubpixelBits)),
                          cvRound(quad[i].y * (1 << kSubpixelBits)));
  }
  cv::fillConvexPoly(image, points.data(), 4, bgr_levels(rgb), cv::LINE_8, kSubpixelBits);
}

// Maps the layout's model box corners onto scene.box. Both arrays must list their corners in the
// same order.
cv::Matx33f box_transform(const ChartScene& scene) {
  const std::array<cv::Point2f, 4> model = detail::chart_layout(ChartType::MCC24).box();
  return cv::getPerspectiveTransform(model.data(), scene.box.data());
}

}  // namespace

std::vector<cv::Vec3d> recorded_patches(const KnownCamera& camera, double exposure) {
  std::vector<cv::Vec3d> patches;
  for (const cv::Vec3d& lab : detail::default_reference_table()) {
    std::array<double, 3> target = detail::lab_to_linear_srgb(lab.val);
    // Exposure scales the linear target before the camera sees it. Clipping to [0, 1] happens
    // afterwards, on the recorded values.
    for (double& t : target) t *= exposure;
    cv::Vec3d rgb = camera.observe(target);
    for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(rgb[c], 0.0, 1.0);
    patches.push_back(rgb);
  }
  return patches;
}

std::array<cv::Point2f, 4> centred_box(cv::Size size, double fill, double tilt) {
  const std::array<cv::Point2f, 4> model = detail::chart_layout(ChartType::MCC24).box();
  const double width = fill * size.width;
  // Height keeps the aspect ratio model[2].y / model[2].x of the model box. For a 1024-pixel frame
  // and fill 0.6, the width is 614.4.
  const double height = width * model[2].y / model[2].x;
  const double left = 0.5 * (size.width - width);
  const double top = 0.5 * (size.height - height);
  // The right side's top moves down by `inset` and its bottom moves up by the same amount,
  // shortening that side by tilt times the height. With height 400 and tilt 0.06, inset is 12 and
  // the right side is 376 pixels.
  const double inset = 0.5 * tilt * height;
  return {cv::Point2f(left, top), cv::Point2f(left + width, top + inset),
          cv::Point2f(left + width, top + height - inset), cv::Point2f(left, top + height)};
}

ChartScene default_scene(cv::Size size) {
  ChartScene scene;
  scene.size = size;
  scene.box = centred_box(size);
  scene.patches = recorded_patches(KnownCamera::gamma_encoded());
  return scene;
}

std::vector<std::array<cv::Point2f, 4>> rendered_cells(const ChartScene& scene) {
  const detail::ChartLayout layout = detail::chart_layout(ChartType::MCC24);
  const cv::Matx33f transform = box_transform(scene);
  std::vector<std::array<cv::Point2f, 4>> cells;
  for (int i = 0; i < layout.patch_count(); ++i) {
    std::array<cv::Point2f, 4> cell = layout.cell(i);
    for (cv::Point2f& p : cell) p = detail::map_point(transform, p);
    cells.push_back(cell);
  }
  return cells;
}

cv::Mat render_chart(const ChartScene& scene) {
  // 8-bit levels as floats, B, G, R, until the final quantisation.
  cv::Mat levels(scene.size, CV_32FC3);
  for (int y = 0; y < levels.rows; ++y) {
    // `t` runs from 0 on the top row to 1 on the bottom row. A one-row image takes the top colour.
    const double t = levels.rows > 1 ? static_cast<double>(y) / (levels.rows - 1) : 0.0;
    const cv::Vec3d rgb = (1.0 - t) * scene.background_top + t * scene.background_bottom;
    levels.row(y).setTo(bgr_levels(rgb));
  }
  fill_quad(levels, scene.box, scene.frame);
  const std::vector<std::array<cv::Point2f, 4>> cells = rendered_cells(scene);
  // Draws only as many cells as there are patch colours. The cells go on after the frame so they
  // cover it.
  for (size_t i = 0; i < cells.size() && i < scene.patches.size(); ++i) {
    fill_quad(levels, cells[i], scene.patches[i]);
  }
  // Blur comes before noise, so edges are soft but the noise stays independent from pixel to
  // pixel.
  if (scene.blur_sigma > 0.0) {
    cv::GaussianBlur(levels, levels, cv::Size(), scene.blur_sigma);
  }

  // Noise row by row, so that a large photograph needs no second float image.
  CV_Assert(scene.depth == CV_8U || scene.depth == CV_16U);
  // 65535 / 255: an 8-bit level is 257 16-bit levels.
  const double scale = scene.depth == CV_16U ? 257.0 : 1.0;
  cv::Mat photo(scene.size, CV_MAKETYPE(scene.depth, 3));
  cv::RNG rng(scene.seed);
  // One noise row is reused for every row. It stays all zeros when noise_sigma is 0.
  cv::Mat noise(1, levels.cols, CV_32FC3, cv::Scalar::all(0.0));
  for (int y = 0; y < levels.rows; ++y) {
    // The generator is seeded from the scene, so the same scene always gets the same noise. Noise
    // is drawn in 8-bit levels, so the 8-bit and 16-bit renders receive the same noise before
    // scaling.
    if (scene.noise_sigma > 0.0) rng.fill(noise, cv::RNG::NORMAL, 0.0, scene.noise_sigma);
    cv::Mat row = levels.row(y) + noise;
    cv::Mat out = photo.row(y);
    // convertTo rounds and saturates to the target depth. With scale 257, level 255 maps to 65535.
    row.convertTo(out, scene.depth, scale);
  }
  return photo;
}

}  // namespace spectrova::testing
