// The rule that combines the single tests of the battery into one verdict.
#pragma once

#include "spectrova/records.hpp"

namespace spectrova::detail {

// True when Henze-Zirkler passes, or both Mardia tests, or at least two
// Shapiro-Wilk channels; reads only the pass flags.
bool combined_verdict(const NormalityTestResults& results);

}  // namespace spectrova::detail
