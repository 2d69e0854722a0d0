// Arbitrary bytes as a calibration file in each storage format, of either
// model: loading may raise only its documented runtime error, and a file that
// loads is one the model can use: applying it raises nothing, the getters
// raise only what their model documents, and it saves and loads again.
#include <fstream>
#include <stdexcept>

#include "fuzz_input.hpp"
#include "spectrova/solver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  static const char* kNames[] = {"in.yml", "in.xml", "in.json", "in.yml.gz"};
  const std::string path = spectrova::fuzz::scratch_path(kNames[input.take<std::uint8_t>() % 4]);
  {
    std::ofstream file(path, std::ios::binary);
    file << input.rest();
  }

  spectrova::Solver solver;
  try {
    solver.load(path);
  } catch (const std::runtime_error&) {
    return 0;  // every refusal of a file names it in one runtime error
  }
  // The log-cubic parameters of a model that has none are refused.
  try {
    solver.get_luma_params();
    solver.get_ccm();
  } catch (const std::runtime_error&) {
    if (solver.get_model() == "log-cubic") __builtin_trap();
  }
  solver.get_final_error();
  solver.get_reference_exposure();
  solver.get_tone_curve_domain();
  const cv::Mat out = solver.infer(cv::Mat(2, 2, CV_64FC3, cv::Scalar(0.0, 0.5, 1.0)));
  if (out.rows != 2 || out.cols != 2 || out.type() != CV_64FC3) __builtin_trap();
  const cv::Mat levels = solver.infer_levels(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 128, 255)));
  if (levels.type() != CV_32FC3) __builtin_trap();
  const std::string saved = spectrova::fuzz::scratch_path("out.yml");
  solver.save(saved);
  spectrova::Solver again;
  again.load(saved);
  return 0;
}
