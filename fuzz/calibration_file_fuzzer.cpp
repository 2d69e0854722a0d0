// Arbitrary bytes as a calibration file in each storage format: loading,
// querying, applying and saving may raise only the documented exceptions.
#include <fstream>
#include <stdexcept>

#include "fuzz_input.hpp"
#include "spectrova/solver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spectrova::fuzz::Input input(data, size);
  static const char* kNames[] = {"in.yml", "in.xml", "in.json"};
  const std::string path = spectrova::fuzz::scratch_path(kNames[input.take<std::uint8_t>() % 3]);
  {
    std::ofstream file(path, std::ios::binary);
    file << input.rest();
  }

  spectrova::Solver solver;
  try {
    solver.load(path);
  } catch (const cv::Exception&) {
    return 0;  // a document OpenCV cannot parse
  } catch (const std::runtime_error&) {
    return 0;  // a matrix whose size does not match its data
  }
  solver.get_luma_params();
  solver.get_ccm();
  solver.get_final_error();
  solver.get_reference_exposure();
  try {
    const cv::Mat out = solver.infer(cv::Mat(2, 2, CV_64FC3, cv::Scalar(0.0, 0.5, 1.0)));
    if (out.rows != 2 || out.cols != 2 || out.type() != CV_64FC3) __builtin_trap();
  } catch (const std::runtime_error&) {
    // a calibration of the wrong shape is refused
  }
  solver.save(spectrova::fuzz::scratch_path("out.yml"));
  return 0;
}
