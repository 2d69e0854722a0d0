#include <iostream>

#include <spectrova/spectrova.hpp>

int main() {
  spectrova::Solver solver;
  spectrova::PatchStatistics patch;
  patch.mean = {0.5, 0.4, 0.3};
  patch.reference_lab = {50.0, 0.0, 0.0};
  solver.solve({patch});
  std::cout << "luma_params: " << solver.get_luma_params().size() << "\n";
  return solver.get_luma_params().size() == 4 ? 0 : 1;
}
