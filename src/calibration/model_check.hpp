// A calibration read from a file may hold parameters of any count, shape, type
// or value; the model reads exactly four finite tone-curve coefficients and a
// 3x3 matrix of finite doubles. These checks stand before every such read.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/calibration_record.hpp"

namespace spectrova::detail {
class ModelKind;
}

namespace spectrova::detail {

// Throws std::runtime_error unless there are exactly four coefficients.
void require_luma_params(const std::vector<double>& luma_params);

// Throws std::runtime_error unless the matrix is 3x3, one channel, CV_64F.
void require_color_matrix(const cv::Mat& color_matrix);

// Throw std::runtime_error "Calibration holds a non-finite value." unless every
// value is finite; for a matrix, every entry of a floating-point one (an empty
// matrix passes).
void require_finite(const std::vector<double>& values);
void require_finite_matrix(const cv::Mat& color_matrix);

// Throws "Calibration holds a non-finite value." unless the tone-curve domain
// is an interval lo <= hi (an unbounded end is infinite on its own side).
void require_domain(const CalibrationRecord& record);

// OpenCV allocates the matrix that a file node declares before it counts the
// values the node holds, so a corrupt size in a small file could ask for
// gigabytes. Throws std::runtime_error "Malformed " + key + " in " + path +
// ": its size does not match its data." before that happens.
void check_matrix_node(const cv::FileNode& root, const std::string& key, const std::string& path);

// "Cannot read " + path + " as a calibration: " + reason: how every refusal of
// a calibration file that opened reads.
std::string unreadable(const std::string& path, const std::string& reason);

// The storage layer reads a string where a number belongs as a huge value, so
// every value is looked at first. Throws std::runtime_error
// unreadable(path, key + " holds a value that is not a number.") unless every
// value of root[key] (a sequence, or a matrix's data) is a number; an absent
// key passes.
void require_numbers(const cv::FileNode& root, const std::string& key, const std::string& path);

// What the model makes of the values a calibration is used on: a grey ramp of
// 256 steps over [0, 1] with the ends of the fitted domain, and every corner
// of the unit cube and of the domain, for a record that passed kind.check.
// Throws std::runtime_error "its model gives a non-finite value." or "its
// response to grey is not increasing." (a grey that does not grow brighter in
// every channel): such a calibration gives a broken picture at first use, so
// it is neither loaded, saved nor made usable by calibrate.
void check_response(const ModelKind& kind, const CalibrationRecord& record);

}  // namespace spectrova::detail
