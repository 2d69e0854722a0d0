// Measurements out: the chart's patches as a calibration fitted them, for
// other profilers (ArgyllCMS's colprof, and any reader of CGATS files).
//
// write_ti3 writes a CGATS file of ArgyllCMS's "CTI3" kind for an input
// device: one row per patch, its device RGB as fitted (the patch mean, camera
// RGB white-balanced for raw files) on 0..100, and its reference CIE L*a*b*
// (D50). Every row is a sample, so several exposures of one chart give several
// rows of the same L*a*b*:
//
//   CTI3
//   DEVICE_CLASS "INPUT"
//   COLOR_REP "LAB_RGB"
//   SAMPLE_ID  RGB_R  RGB_G  RGB_B  LAB_L  LAB_A  LAB_B
//
//   std::vector<spectrova::Measurement> patches = {{{0.41, 0.32, 0.25}, {37.9, 13.6, 14.1}}};
//   spectrova::write_ti3("chart.ti3", patches, "my camera");
//   // colprof -a m chart   makes chart.icc from chart.ti3
//
// The file is built through LittleCMS's IT8 API and replaces path whole once
// complete. Throws std::invalid_argument "No measurement to write." and "A
// measurement holds a non-finite value.", and the file errors of
// Solver::save ("Not a regular file: ", "Failed to open file for writing: ",
// "Failed while writing file: " + path).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "spectrova/export.hpp"

namespace spectrova {

struct Measurement {
  cv::Vec3d rgb;  // the device values, camera RGB in [0, 1] as fitted
  cv::Vec3d lab;  // the reference CIE L*a*b* (D50)
};

SPECTROVA_API void write_ti3(const std::string& path, const std::vector<Measurement>& patches,
                             const std::string& description = "spectrova");

}  // namespace spectrova
