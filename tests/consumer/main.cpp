/*
 * Fits five grey patches of rising value and lightness, then exits 0 only if the solver returns
 * four luma parameters.
 */
#include <iostream>

#include <spectrova/spectrova.hpp>

int main() {
  spectrova::Solver solver;
  std::vector<spectrova::PatchStatistics> greys(5);
  for (int i = 0; i < 5; ++i) {
    greys[i].mean = cv::Vec3d::all(0.15 + 0.15 * i);
    greys[i].reference_lab = {30.0 + 12.0 * i, 0.0, 0.0};
  }
  solver.solve(greys);
  std::cout << "luma_params: " << solver.get_luma_params().size() << "\n";
  return solver.get_luma_params().size() == 4 ? 0 : 1;
}
