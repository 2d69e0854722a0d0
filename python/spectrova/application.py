"""Applying a calibration to a photograph, from camera values to encoded output.

8-bit photographs go through the calibration's 3D LUT, as they always have.
16-bit and developed raw photographs are evaluated exactly with `Solver.infer`,
strip by strip, so that no step narrows them to 8 bits::

    photo = read_photo("shot.dng")
    rgb = apply_calibration(solver, photo, encoding="srgb", bit_depth=16)
    # rgb: (H, W, 3) uint16 RGB

A photograph taken at exposure e is scaled by reference / e, where reference
is the calibration's reference exposure; by default e is the reference, which
leaves the calibrated values unchanged.
"""

import numpy as np

import _spectrova
from spectrova.colorimetry import encode_srgb


def _scene_linear(linear):
    return linear


# Each output encoding is one function from calibrated linear sRGB to encoded
# values; integer outputs clip the result to [0, 1] when they quantise it.
ENCODINGS = {
    "srgb": encode_srgb,
    "linear": _scene_linear,
}

# Output depths: 8 and 16 are integers over [0, 1], 32 is float32, unclipped.
BIT_DEPTHS = (8, 16, 32)

# Rows per strip: about a million pixels, so that the float64 intermediates
# stay small next to the photograph itself.
STRIP_PIXELS = 1 << 20


def exposure_scale(solver, exposure=None):
    """reference / exposure; 1 when exposure is None (taken at the reference)."""
    if exposure is None:
        return 1.0
    if not exposure > 0:
        raise ValueError(f"the exposure must be positive, not {exposure:g}")
    reference = solver.get_reference_exposure()
    if not reference > 0:
        raise ValueError("the calibration has no reference exposure to scale to")
    return reference / exposure


def _quantiser(bit_depth):
    if bit_depth == 32:
        return np.float32, lambda encoded: encoded
    peak = (1 << bit_depth) - 1
    return np.dtype(f"uint{bit_depth}"), lambda encoded: np.round(np.clip(encoded, 0.0, 1.0)
                                                                  * peak)


def apply_calibration(solver, photo, *, encoding="srgb", bit_depth=None, exposure=None):
    """The calibrated photograph as RGB of shape (H, W, 3): uint8 or uint16 for
    bit_depth 8 or 16 (default: the photograph's), float32 for 32."""
    if encoding not in ENCODINGS:
        raise ValueError(f"unknown encoding {encoding!r}; known: {', '.join(ENCODINGS)}")
    bit_depth = bit_depth or photo.bit_depth
    if bit_depth not in BIT_DEPTHS:
        raise ValueError(f"the output bit depth must be one of 8, 16 or 32, not {bit_depth}")
    encode = ENCODINGS[encoding]
    scale = exposure_scale(solver, exposure)
    dtype, quantise = _quantiser(bit_depth)

    if photo.bit_depth == 8:
        lut = _spectrova.create_lut(solver)

        def calibrate(bgr):
            return _spectrova.apply_lut(bgr, lut)
    else:
        peak = float((1 << photo.bit_depth) - 1)

        def calibrate(bgr):
            return solver.infer(bgr[:, :, ::-1] / peak)

    pixels = photo.pixels
    height, width = pixels.shape[:2]
    output = np.empty((height, width, 3), dtype)
    rows = max(1, STRIP_PIXELS // max(width, 1))
    for top in range(0, height, rows):
        linear = calibrate(pixels[top:top + rows])
        if scale != 1.0:
            linear *= scale
        output[top:top + rows] = quantise(encode(linear))
    return output
