// Time of one 24-patch fit, the solver's console output sent elsewhere.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "known_camera.hpp"
#include "spectrova/solver.hpp"

int main() {
  const std::vector<spectrova::PatchStatistics> patches = spectrova::testing::KnownCamera().records();
  std::vector<double> millis;
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
  for (int run = 0; run < 50; ++run) {
    spectrova::Solver solver;
    const auto start = std::chrono::steady_clock::now();
    solver.solve(patches);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::cout.rdbuf(console);
  std::sort(millis.begin(), millis.end());
  std::printf("24-patch fit: median %.3f ms, min %.3f ms, max %.3f ms over %zu runs\n",
              millis[millis.size() / 2], millis.front(), millis.back(), millis.size());
  return 0;
}
