// The OpenColorIO transform behind create_lut, for callers that need the table
// itself rather than a processor.
#pragma once

#include <vector>

#include <OpenColorIO/OpenColorIO.h>

#include "spectrova/solver.hpp"

namespace spectrova::detail {

// A Lut3DTransform of lut_size points per axis with linear interpolation whose
// value at (r, g, b) is Solver::infer of (r, g, b) / (N - 1) domain_max in
// single precision.
OCIO_NAMESPACE::Lut3DTransformRcPtr create_lut_transform(const Solver& solver, int lut_size,
                                                         double domain_max = 1.0);

// The same table on a lattice whose index m stands for the input inputs[m] on
// every axis (N = inputs.size()), for lattices behind a shaper.
OCIO_NAMESPACE::Lut3DTransformRcPtr create_lut_transform(const Solver& solver,
                                                         const std::vector<double>& inputs);

}  // namespace spectrova::detail
