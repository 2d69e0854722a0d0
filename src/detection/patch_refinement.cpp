#include "detection/patch_refinement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace spectrova::detail {
namespace {

constexpr int kMinimumPatches = 12;
constexpr float kMinimumCell = 12.0f;
constexpr float kMeasuredCell = 64.0f;
// Patches this close to the gaps around them (the largest difference of a
// channel, on a 0-1 scale) are not measured: the black patch.
constexpr double kMinimumContrast = 0.06;

// The colour at p, in the image's own levels; -1 outside it.
cv::Vec3d colour_at(const cv::Mat& image, cv::Point2f p) {
  const cv::Point q(cvRound(p.x), cvRound(p.y));
  if (q.x < 0 || q.y < 0 || q.x >= image.cols || q.y >= image.rows) return {-1, -1, -1};
  if (image.depth() == CV_16U) return cv::Vec3d(image.at<cv::Vec3w>(q));
  return cv::Vec3d(image.at<cv::Vec3b>(q));
}

// Per-channel median of the colours, ignoring those marked -1 (outside).
cv::Vec3d median(std::vector<cv::Vec3d> colours) {
  colours.erase(
      std::remove_if(colours.begin(), colours.end(), [](const cv::Vec3d& c) { return c[0] < 0.0; }),
      colours.end());
  cv::Vec3d m(-1, -1, -1);
  if (colours.empty()) return m;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> channel;
    for (const cv::Vec3d& c : colours) channel.push_back(c[k]);
    std::nth_element(channel.begin(), channel.begin() + channel.size() / 2, channel.end());
    m[k] = channel[channel.size() / 2];
  }
  return m;
}

// The centroid of the patch whose cell (four corners, full size) is cell, in
// the coordinates of part (8- or 16-bit); none when it cannot be told apart.
std::optional<cv::Point2f> patch_centroid(const cv::Mat& part,
                                          const std::array<cv::Point2f, 4>& cell, double scale) {
  cv::Point2f centre(0.0f, 0.0f);
  for (const cv::Point2f& p : cell) centre += p * 0.25f;
  // The patch's colour from its middle (a quarter of the cell each way), the
  // gaps' from a ring through them (the cell grown by a tenth).
  const cv::Point2f along = (cell[1] - cell[0] + cell[2] - cell[3]) * 0.5f;
  const cv::Point2f down = (cell[3] - cell[0] + cell[2] - cell[1]) * 0.5f;
  std::vector<cv::Vec3d> inside, ring;
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 8; ++j) {
      const float u = -0.25f + 0.5f * i / 8.0f, v = -0.25f + 0.5f * j / 8.0f;
      inside.push_back(colour_at(part, centre + along * u + down * v));
    }
  }
  for (int side = 0; side < 4; ++side) {
    const cv::Point2f a = centre + (cell[side] - centre) * 1.1f;
    const cv::Point2f b = centre + (cell[(side + 1) % 4] - centre) * 1.1f;
    for (int i = 0; i < 16; ++i) ring.push_back(colour_at(part, a + (b - a) * (i / 16.0f)));
  }
  const cv::Vec3d patch = median(inside);
  const cv::Vec3d gaps = median(ring);
  if (patch[0] < 0.0 || gaps[0] < 0.0) return std::nullopt;
  const double contrast = cv::norm(patch - gaps, cv::NORM_INF);
  if (contrast * scale < kMinimumContrast) return std::nullopt;

  // The pixels whose every channel lies within half the contrast of the
  // patch's colour, and of them the region around the middle.
  cv::Mat mask;
  const cv::Scalar half_contrast = cv::Scalar::all(0.5 * contrast);
  cv::inRange(part, cv::Scalar(patch) - half_contrast, cv::Scalar(patch) + half_contrast, mask);
  const cv::Point seed(cvRound(centre.x), cvRound(centre.y));
  if (!cv::Rect(0, 0, part.cols, part.rows).contains(seed) || !mask.at<uchar>(seed)) {
    return std::nullopt;
  }
  cv::Mat labels, stats, centroids;
  cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  const int label = labels.at<int>(seed);
  // A region far from a cell's area has run into a neighbour or broken up.
  const double found = stats.at<int>(label, cv::CC_STAT_AREA);
  const double area = std::abs(cv::contourArea(std::vector<cv::Point2f>(cell.begin(), cell.end())));
  if (found < 0.6 * area || found > 1.4 * area) return std::nullopt;
  return cv::Point2f(static_cast<float>(centroids.at<double>(label, 0)),
                     static_cast<float>(centroids.at<double>(label, 1)));
}

}  // namespace

std::vector<cv::Point2f> refine_patch_corners(const cv::Mat& image,
                                              const std::vector<cv::Point2f>& corners,
                                              const ChartLayout& layout) {
  const int count = layout.patch_count();
  if (corners.size() < 4 * static_cast<size_t>(count)) return corners;
  // Corners far outside the photograph (or not numbers) come from no chart in
  // it; they are left for the sampler to refuse.
  const float limit = 4.0f * static_cast<float>(std::max(image.cols, image.rows));
  for (const cv::Point2f& c : corners) {
    if (!(std::abs(c.x) <= limit && std::abs(c.y) <= limit)) return corners;
  }
  const double scale = image.depth() == CV_16U ? 1.0 / 65535.0 : 1.0 / 255.0;

  std::vector<cv::Point2f> model, measured;
  std::vector<int> model_index;
  for (int i = 0; i < count; ++i) {
    std::array<cv::Point2f, 4> cell;
    cv::Point2f centre(0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) centre += corners[4 * i + k] * 0.25f;
    for (int k = 0; k < 4; ++k) cell[k] = centre + (corners[4 * i + k] - centre) * 2.0f;
    if (cv::norm(cell[1] - cell[0]) < kMinimumCell || cv::norm(cell[3] - cell[0]) < kMinimumCell) {
      return corners;
    }
    std::array<cv::Point2f, 4> grown;
    for (int k = 0; k < 4; ++k) grown[k] = centre + (cell[k] - centre) * 1.4f;
    cv::Rect window = cv::boundingRect(std::vector<cv::Point2f>(grown.begin(), grown.end())) &
                      cv::Rect(0, 0, image.cols, image.rows);
    // A large cell is measured on a copy of its window reduced by a whole
    // factor (the window trimmed to a multiple of it, OpenCV's exact and fast
    // case of area averaging) to at most twice kMeasuredCell pixels across:
    // the centroid of so many pixels is still far finer than the sampling
    // needs, and a 100-megapixel photograph costs no more than a small one.
    // Pixel centres map onto pixel centres.
    const int reduction = static_cast<int>(cv::norm(cell[1] - cell[0]) / kMeasuredCell);
    const float factor = reduction >= 2 ? 1.0f / static_cast<float>(reduction) : 1.0f;
    if (reduction >= 2) {
      window.width -= window.width % reduction;
      window.height -= window.height % reduction;
    }
    if (window.empty()) continue;
    cv::Mat part = image(window);
    if (reduction >= 2) {
      cv::Mat reduced;
      cv::resize(part, reduced, cv::Size(part.cols / reduction, part.rows / reduction), 0.0, 0.0,
                 cv::INTER_AREA);
      part = reduced;
    }
    const cv::Point2f origin(static_cast<float>(window.x), static_cast<float>(window.y));
    const cv::Point2f half(0.5f, 0.5f);
    for (cv::Point2f& p : cell) p = (p - origin + half) * factor - half;
    const std::optional<cv::Point2f> found = patch_centroid(part, cell, scale);
    if (!found) continue;
    const std::array<cv::Point2f, 4> ideal = layout.cell(i);
    model.push_back((ideal[0] + ideal[2]) * 0.5f);
    model_index.push_back(i);
    measured.push_back((*found + half) / factor - half + origin);
  }
  if (static_cast<int>(model.size()) < kMinimumPatches) return corners;
  // A patch more than a twentieth of a cell off the fit is an outlier. RANSAC
  // proposes the inliers; least squares on them, repeated until they no longer
  // change, settles the fit, so that it depends on which patches agree and not
  // on the samples RANSAC happened to draw.
  const double tolerance = 0.05 * cv::norm(corners[1] - corners[0]) * 2.0;
  cv::Mat fitted = cv::findHomography(model, measured, cv::RANSAC, tolerance);
  std::vector<bool> chosen;
  for (int round = 0; round < 10 && !fitted.empty(); ++round) {
    std::vector<bool> agree(model.size());
    std::vector<cv::Point2f> from, to;
    const cv::Matx33d h(fitted);
    for (size_t i = 0; i < model.size(); ++i) {
      const cv::Vec3d p = h * cv::Vec3d(model[i].x, model[i].y, 1.0);
      agree[i] = std::hypot(p[0] / p[2] - measured[i].x, p[1] / p[2] - measured[i].y) < tolerance;
      if (agree[i]) {
        from.push_back(model[i]);
        to.push_back(measured[i]);
      }
    }
    if (static_cast<int>(from.size()) < kMinimumPatches) return corners;
    if (agree == chosen) break;
    chosen = agree;
    fitted = cv::findHomography(from, to, 0);
  }
  if (fitted.empty()) return corners;
  // Under perspective a cell's centroid is not the image of its centre: the
  // near half of the cell is drawn larger. The fit gives each cell's shape,
  // hence that difference, and the fit is repeated with it taken out.
  std::vector<cv::Point2f> from, to;
  const cv::Matx33f h(fitted);
  for (size_t i = 0; i < model.size(); ++i) {
    if (!chosen[i]) continue;
    const std::array<cv::Point2f, 4> ideal = layout.cell(model_index[i]);
    std::vector<cv::Point2f> drawn;
    for (const cv::Point2f& p : ideal) drawn.push_back(map_point(h, p));
    const cv::Moments m = cv::moments(drawn);
    if (m.m00 == 0.0) return corners;  // the fit folds a cell flat
    const cv::Point2f centroid(static_cast<float>(m.m10 / m.m00),
                               static_cast<float>(m.m01 / m.m00));
    from.push_back(model[i]);
    to.push_back(measured[i] - (centroid - map_point(h, model[i])));
  }
  const cv::Mat corrected = cv::findHomography(from, to, 0);
  std::vector<cv::Point2f> refined =
      patch_corners_from_transform(cv::Matx33f(corrected.empty() ? fitted : corrected), layout);
  // The detector misplaces a patch by a few pixels, not by half a cell: a fit
  // that moves any patch's centre out of the cell the detector found it in has
  // been led by something else (the background beside a small chart, a
  // neighbour of the same colour), and the detector's placement stays.
  for (int i = 0; i < count; ++i) {
    cv::Point2f was(0.0f, 0.0f), now(0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) {
      was += corners[4 * i + k] * 0.25f;
      now += refined[4 * i + k] * 0.25f;
    }
    std::vector<cv::Point2f> cell;
    for (int k = 0; k < 4; ++k) cell.push_back(was + (corners[4 * i + k] - was) * 2.0f);
    if (!(cv::pointPolygonTest(cell, now, false) > 0.0)) return corners;
  }
  return refined;
}

}  // namespace spectrova::detail
