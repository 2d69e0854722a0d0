/*
 * Keeps, in their original order, copies of the patches whose normality tests passed overall; an
 * empty input gives an empty result.
 */
#include "spectrova/statistics.hpp"

#include <vector>

namespace spectrova {

std::vector<PatchStatistics> filter_normal(const std::vector<PatchStatistics>& patches) {
  std::vector<PatchStatistics> kept;
  for (const PatchStatistics& patch : patches) {
    if (patch.normality_tests.overall_passes) kept.push_back(patch);
  }
  return kept;
}

}  // namespace spectrova
