"""Rendered photographs of the 24- and 140-patch charts taken by a camera with a known
response, for end-to-end tests with ground truth."""

import pathlib
import sys

import colour
import numpy as np
import tifffile

from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import lab_to_linear_srgb

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import spectral  # noqa: E402  (the chart drawing, shared with the spectral bench)

# The camera: tone curve coefficients and mixing matrix (row by row) of the
# model that a perfect calibration recovers.
LUMA = np.array([0.3, 1.1, 0.05, 0.003])
MATRIX = np.array([[1.2, -0.15, -0.05], [-0.1, 1.1, 0.0], [0.02, -0.2, 1.18]])

def _curve(x):
    log = np.log(x + 1e-6)
    return np.exp(LUMA[0] + LUMA[1] * log + LUMA[2] * log**2 + LUMA[3] * log**3)


def camera_values(exposure=1.0, reference_exposure=1.0, lab=REFERENCE_LAB):
    """Camera RGB in [0, 1] of patches of the given L*a*b* (D50), the 24-patch
    chart's by default: the model maps them onto those colours scaled by
    exposure / reference_exposure."""
    targets = lab_to_linear_srgb(np.array(lab)) * (exposure / reference_exposure)
    curved = np.linalg.solve(MATRIX, targets.T).T
    lo = np.full(curved.shape, -30.0)
    hi = np.full(curved.shape, 3.0)
    for _ in range(100):  # bisection on ln(x + 1e-6), where the curve is monotonic
        mid = (lo + hi) / 2
        below = _curve(np.exp(mid) - 1e-6) < curved
        lo = np.where(below, mid, lo)
        hi = np.where(below, hi, mid)
    return np.clip(np.exp((lo + hi) / 2) - 1e-6, 0.0, 1.0)


def render_chart(size=(1024, 768), exposure=1.0, reference_exposure=1.0, noise=2.0, seed=1,
                 bit_depth=8):
    """An 8- or 16-bit BGR photograph of the chart, slightly in perspective, on a
    graded background, blurred a little and with noise of `noise` 8-bit levels."""
    return spectral.render_chart(camera_values(exposure, reference_exposure), size, noise, seed,
                                 surround=0.05, bit_depth=bit_depth)


def sg140_labels():
    """The 140-patch chart's labels as its maker prints them, in reading order:
    A1, B1, .., N1 across the top row (letters the 14 columns), down to N10."""
    return [f"{chr(ord('A') + i % 14)}{i // 14 + 1}" for i in range(140)]


def sg140_lab():
    """L*a*b* (D50) of the 140-patch chart by label, in reading order: X-Rite's
    values (after November 2014) as colour-science tabulates them."""
    chart = colour.CCS_COLOURCHECKERS["ColorCheckerSG - After November 2014"]
    xyz = colour.xyY_to_XYZ(np.array([chart.data[label] for label in sg140_labels()]))
    return colour.XYZ_to_Lab(xyz, chart.illuminant)


def render_sg140(size=(1600, 1200), noise=1.0, seed=1):
    """An 8-bit BGR photograph of the 140-patch chart, upright (A1 at the
    top-left), taken by this module's camera."""
    return spectral.render_chart(camera_values(lab=sg140_lab()), size, noise, seed, columns=14,
                                 fill=0.7)


# A Bayer mosaic in the order red, green / green, blue, as the CFA pattern of a
# DNG names it (0 red, 1 green, 2 blue).
RGGB = (0, 1, 1, 2)


def write_dng(path, bgr16, model="spectrova test camera", black=0, white=65535, *,
              as_shot_neutral=None, make=None, color_matrix=None):
    """Writes a 16-bit BGR photograph as the raw DNG of a camera with an RGGB
    Bayer filter: one sample per pixel, linear, black 0 and white 65535 unless
    told others; with the camera's white balance as AsShotNeutral (red, green,
    blue: the raw values of a grey), its Make and its ColorMatrix1 (XYZ to
    camera, 3x3, for D65) when given."""
    rows, cols = np.indices(bgr16.shape[:2])
    channel = np.asarray(RGGB).reshape(2, 2)[rows % 2, cols % 2]
    mosaic = np.take_along_axis(bgr16[:, :, ::-1], channel[:, :, None], axis=2)[:, :, 0]
    tags = [
        (50706, "B", 4, (1, 4, 0, 0), True),  # DNGVersion
        (50708, "s", 0, model, True),  # UniqueCameraModel
        (33421, "H", 2, (2, 2), True),  # CFARepeatPatternDim
        (33422, "B", 4, RGGB, True),  # CFAPattern
        (50714, "H", 1, black, True),  # BlackLevel
        (50717, "H", 1, white, True),  # WhiteLevel
    ]
    if as_shot_neutral is not None:
        rationals = [v for n in as_shot_neutral for v in (round(n * 1_000_000), 1_000_000)]
        tags.append((50728, "2I", 3, rationals, True))  # AsShotNeutral
    if color_matrix is not None:
        rationals = [v for x in np.ravel(color_matrix) for v in (round(x * 1_000_000), 1_000_000)]
        tags.append((50721, "2i", 9, rationals, True))  # ColorMatrix1
        tags.append((50778, "H", 1, 21, True))  # CalibrationIlluminant1: D65
    if make is not None:
        tags.append((271, "s", 0, make, True))  # Make
    tifffile.imwrite(path, mosaic, photometric=32803, subfiletype=0, extratags=tags)
