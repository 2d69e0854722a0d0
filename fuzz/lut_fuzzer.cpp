// The cube writer and the LUT processor on arbitrary calibrations, non-finite
// parameters included: only the documented exceptions (a bad size; a
// calibration holding a non-finite value, and only then), and tables of the
// documented shape.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fuzz_input.hpp"
#include "spectrova/lut.hpp"

namespace {

std::string real(double v) {
  if (std::isnan(v)) return ".Nan";
  if (std::isinf(v)) return v > 0 ? ".Inf" : "-.Inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  std::string s(text);
  if (s.find_first_of(".eE") == std::string::npos) s += ".";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  const int lut_size = input.take<std::uint8_t>() % 8;  // 0 and 1 are refused
  std::string yml = "%YAML:1.0\n---\nluma_params: [ ";
  for (int i = 0; i < 4; ++i) yml += real(input.take<double>()) + (i < 3 ? ", " : " ]\n");
  yml += "color_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ ";
  for (int i = 0; i < 9; ++i) yml += real(input.take<double>()) + (i < 8 ? ", " : " ]\n");
  const bool finite = yml.find("Inf") == std::string::npos && yml.find("Nan") == std::string::npos;
  const std::string path = spectrova::fuzz::scratch_path("calibration.yml");
  std::ofstream(path) << yml;

  spectrova::Solver solver;
  try {
    solver.load(path);
  } catch (const std::runtime_error&) {
    // A calibration the model cannot use (non-finite, or a grey that does not
    // grow brighter) is refused when loaded; non-finite numbers always are.
    return 0;
  }
  if (!finite) __builtin_trap();
  try {
    spectrova::write_cube(solver, spectrova::fuzz::scratch_path("out.cube"), lut_size, "t");
    const spectrova::LutProcessor lut = spectrova::create_lut(solver, lut_size);
    const cv::Mat out = spectrova::apply_lut(cv::Mat(3, 2, CV_8UC3, cv::Scalar(0, 128, 255)), lut);
    if (out.rows != 3 || out.cols != 2 || out.type() != CV_32FC3) __builtin_trap();
  } catch (const std::invalid_argument&) {
    if (lut_size >= 2) __builtin_trap();
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()) != "Calibration holds a non-finite value.") __builtin_trap();
    if (finite) __builtin_trap();
  }
  return 0;
}
