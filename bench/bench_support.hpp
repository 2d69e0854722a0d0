// Timing and a fitted calibration for the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "known_camera.hpp"
#include "spectrova/solver.hpp"

namespace spectrova::bench {

// Runs the contenders in turn, rounds times, and returns the median time of
// each in seconds: a change of the machine's load hits all of them alike.
inline std::vector<double> median_seconds(const std::vector<std::function<void()>>& contenders,
                                          int rounds) {
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      contenders[i]();
      seconds[i].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& s : seconds) {
    std::sort(s.begin(), s.end());
    medians.push_back(s[s.size() / 2]);
  }
  return medians;
}

// A calibration fitted to the known camera, the solver's report sent elsewhere.
inline Solver fitted_solver() {
  Solver solver;
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
  solver.solve(testing::KnownCamera().records());
  std::cout.rdbuf(console);
  return solver;
}

}  // namespace spectrova::bench
