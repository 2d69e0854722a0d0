// A scratch folder and calibrations of chosen parameters for the LUT tests.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_record.hpp"
#include "expect_error.hpp"
#include "spectrova/solver.hpp"
#include "temporary_folder.hpp"

namespace spectrova::testing {

class LutTest : public TemporaryFolderTest {
 protected:
  // A Solver holding the given tone-curve coefficients and matrix (row by row),
  // and the tone-curve domain when one is given.
  Solver model(const std::array<double, 4>& luma, const std::array<double, 9>& matrix,
               const std::string& domain = "") const {
    std::ostringstream text;
    text.precision(17);
    text << "%YAML:1.0\n---\nluma_params: [ " << luma[0] << ", " << luma[1] << ", " << luma[2]
         << ", " << luma[3] << " ]\ncolor_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n"
         << "   dt: d\n   data: [ ";
    for (int i = 0; i < 9; ++i) text << matrix[i] << (i < 8 ? ", " : " ]\n");
    if (!domain.empty()) text << "tone_curve_domain: [ " << domain << " ]\n";
    const std::string file = path("model.yml");
    std::ofstream(file) << text.str();
    Solver solver;
    solver.load(file);
    std::filesystem::remove(file);
    return solver;
  }

  // The same calibration as it stands, unchecked: load refuses one whose grey
  // response falls or that holds a non-finite value, which a fit can still
  // give the exporters.
  static Solver unchecked_model(const std::array<double, 4>& luma,
                                const std::array<double, 9>& matrix,
                                std::array<double, 2> domain = {-HUGE_VAL, HUGE_VAL}) {
    auto record = std::make_shared<CalibrationRecord>();
    record->luma_params.assign(luma.begin(), luma.end());
    record->color_matrix = cv::Mat(3, 3, CV_64F, const_cast<double*>(matrix.data())).clone();
    record->tone_curve_domain[0] = domain[0];
    record->tone_curve_domain[1] = domain[1];
    return Solver(std::move(record));
  }

  // The tone curve of a fitted camera and a mixing matrix: outputs leave [0, 1].
  Solver camera() const {
    return model({0.3, 1.1, 0.05, 0.003}, {1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18});
  }
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace spectrova::testing
