// Fits a calibration to the 24 patches of a chart as a known camera would
// record them, then prints the fitted parameters.
#include <iomanip>
#include <iostream>

#include "known_camera.hpp"
#include "spectrova/solver.hpp"

int main(int argc, char** argv) {
  const spectrova::testing::KnownCamera camera;
  spectrova::Solver solver;
  solver.solve(camera.records());

  std::cout << std::setprecision(6) << "luma_params:";
  for (double p : solver.get_luma_params()) std::cout << ' ' << p;
  std::cout << "\ncolor_matrix:\n" << solver.get_ccm() << "\nfinal_error: "
            << solver.get_final_error() << "\n";
  if (argc > 1) {
    solver.save(argv[1]);
    std::cout << "saved " << argv[1] << "\n";
  }
  return 0;
}
