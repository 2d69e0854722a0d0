// Everything of spectrova in one include.
#pragma once

#include "spectrova/calibrate.hpp"
#include "spectrova/camera_model.hpp"
#include "spectrova/colour.hpp"
#include "spectrova/dcp.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/lut.hpp"
#include "spectrova/measurements.hpp"
#include "spectrova/records.hpp"
#include "spectrova/reference.hpp"
#include "spectrova/solver.hpp"
#include "spectrova/statistics.hpp"
