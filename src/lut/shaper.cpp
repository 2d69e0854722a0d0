/*
 * Tabulates the lightness shaper from the calibration and inverts it for the lattice. The
 * constructor samples the solver along the grey axis. LittleCMS turns each sample's mean output
 * into CIE L*, and the result is blended with an even ramp into table_. lattice_inputs reads only
 * table_ and domain_max_, searching the table backwards to find the camera values at which the
 * lattice's evenly spaced coordinates fall.
 */
#include "lut/shaper.hpp"

#include <algorithm>
#include <cstddef>

#include "common/lcms.hpp"

namespace spectrova::detail {

namespace {

constexpr double kLightnessShare = 0.9;

}  // namespace

Shaper::Shaper(const Solver& solver, double domain_max, int entries)
    : table_(static_cast<std::size_t>(entries)), domain_max_(domain_max) {
  const double last = entries - 1;
  cv::Mat grey(entries, 1, CV_64FC3);
  // Entry k is the grey k / (entries - 1) × domain_max in all three channels; for example, 3
  // entries over a domain of 2 give 0, 1 and 2.
  for (int k = 0; k < entries; ++k) grey.at<cv::Vec3d>(k) = cv::Vec3d::all(k / last * domain_max);
  const cv::Mat out = solver.infer(grey);
  std::vector<double> mean(table_.size());
  for (int k = 0; k < entries; ++k) {
    const cv::Vec3d v = out.at<cv::Vec3d>(k);
    mean[k] = (v[0] + v[1] + v[2]) / 3.0;
  }
  const double top = mean.back();
  std::vector<double> lightness(table_.size());
  // When the brightest grey's mean is not positive, the loop is skipped and lightness stays all
  // zero, so span is 0 and the table falls back to the even ramp.
  for (int k = 0; k < entries && top > 0.0; ++k) {
    // L* of a grey of luminance Y relative to the white at m(1).
    const cmsCIEXYZ xyz = {mean[k] / top, mean[k] / top, mean[k] / top};
    const cmsCIEXYZ white = {1.0, 1.0, 1.0};
    cmsCIELab lab;
    cmsXYZ2Lab(&white, &lab, &xyz);
    // The running maximum keeps lightness non-decreasing even where the solver's grey output dips,
    // which the blend needs to stay increasing.
    lightness[k] = k == 0 ? lab.L : std::max(lab.L, lightness[k - 1]);
  }
  const double span = top > 0.0 ? lightness.back() - lightness.front() : 0.0;
  for (int k = 0; k < entries; ++k) {
    const double even = k / last;
    // Worked example: with 3 entries and lightness 0, 50, 100, the middle entry is 0.9 × 0.5 + 0.1
    // × 0.5 = 0.5.
    table_[k] = span > 0.0 ? kLightnessShare * (lightness[k] - lightness.front()) / span +
                                 (1.0 - kLightnessShare) * even
                           : even;
  }
  // Pinning the ends makes the table run exactly from 0 to 1, whatever the rounding in the blend.
  table_.front() = 0.0;
  table_.back() = 1.0;
}

std::vector<double> Shaper::lattice_inputs(int lut_size) const {
  std::vector<double> inputs(static_cast<std::size_t>(lut_size));
  const double last = static_cast<double>(table_.size() - 1);
  for (int m = 0; m < lut_size; ++m) {
    const double u = static_cast<double>(m) / (lut_size - 1);
    // The first entry at or above u, then back along the segment below it.
    const auto above = std::lower_bound(table_.begin(), table_.end(), u);
    const std::size_t k = static_cast<std::size_t>(above - table_.begin());
    double x = 0.0;
    if (k > 0) {
      const double low = table_[k - 1], high = table_[k];
      // Worked example: for a table of 0, 0.8, 1 and u = 0.9, k is 2 and x = (1 + 0.1 / 0.2) / 2 =
      // 0.75.
      x = (static_cast<double>(k - 1) + (u - low) / (high - low)) / last;
    }
    inputs[m] = std::min(x, 1.0) * domain_max_;
  }
  return inputs;
}

}  // namespace spectrova::detail
