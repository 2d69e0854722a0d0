/*
 * Runs the patch battery and the reliability weight over many sample sets on OpenCV's workers,
 * largest set first. Each worker writes only the verdict and failure slots of the set it takes, so
 * no two threads share an element.
 */
#include "statistics/patch_verdicts.hpp"

#include <algorithm>
#include <exception>
#include <numeric>

#include "spectrova/statistics.hpp"

namespace spectrova::detail {

std::vector<PatchVerdict> patch_verdicts(const std::vector<PatchSampleSet>& sets, double alpha) {
  std::vector<PatchVerdict> verdicts(sets.size());
  std::vector<std::exception_ptr> failures(sets.size());
  // Most samples first: the battery's cost grows with them.
  std::vector<std::size_t> order(sets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so sets of equal size keep their input order. Every samples pointer must be non-null,
  // since it is dereferenced here and below.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return sets[a].samples->size() > sets[b].samples->size();
  });
  // One stripe per set, which the workers take in turn.
  cv::parallel_for_(
      cv::Range(0, static_cast<int>(sets.size())),
      [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
          const std::size_t i = order[static_cast<std::size_t>(r)];
          try {
            const PatchSampleSet& set = sets[i];
            verdicts[i].normality_tests =
                test_patch_normality(*set.samples, set.seed, alpha, set.lower, set.upper);
            verdicts[i].reliability = patch_reliability(*set.samples, set.mean, set.covariance);
          } catch (...) {
            failures[i] = std::current_exception();
          }
        }
      },
      static_cast<double>(sets.size()));
  // This runs only after all sets have finished; the first failure in set order is rethrown and
  // any later ones are dropped.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return verdicts;
}

}  // namespace spectrova::detail
