"""Applying a calibration to a photograph, from camera values to encoded output.

Every photograph is evaluated exactly, strip by strip, with
`Solver.infer_levels`: the calibration's tone curve is tabulated once per
integer level and the rest of the model runs per pixel, in float32 from there
on (ample for 8- and 16-bit outputs). No 3D LUT is built and nothing narrows a
16-bit or raw photograph to 8 bits::

    photo = read_photo("shot.dng")
    rgb = apply_calibration(solver, photo, encoding="srgb", bit_depth=16)
    # rgb: (H, W, 3) uint16 RGB

A photograph taken at exposure e is scaled by reference / e, where reference
is the calibration's reference exposure; by default e is the reference, which
leaves the calibrated values unchanged.
"""

import concurrent.futures

import cv2
import numpy as np

import _spectrova


def _scene_linear(linear):
    return linear


def _through_opencolorio(name):
    def encode(linear):
        return _spectrova.encode_output(linear, encoding=name)
    return encode


# Each output encoding is one function from calibrated linear sRGB to encoded
# values; integer outputs clip the result to [0, 1] when they quantise it. The
# curves and primaries are OpenColorIO's, the same that create_lut and
# write_cube bake (sRGB and BT.709 display curves, ACEScg and ACEScct where
# this OpenColorIO has its built-in ACES transforms).
ENCODINGS = {
    "srgb": _through_opencolorio("srgb"),
    "linear": _scene_linear,
    "rec709": _through_opencolorio("rec709"),
    "acescg": _through_opencolorio("acescg"),
    "acescct": _through_opencolorio("acescct"),
}

# Output depths: 8 and 16 are integers over [0, 1], 32 is float32, unclipped.
BIT_DEPTHS = (8, 16, 32)

# Rows per strip: about a million pixels, so that the float32 intermediates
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


def _quantise(encoded, bit_depth):
    """Encoded values as output samples, reusing encoded's memory where it can."""
    if bit_depth == 32:
        return encoded
    np.clip(encoded, 0.0, 1.0, out=encoded)
    if bit_depth == 8:
        # Saturating, round-half-to-even like np.round, without a float copy.
        return cv2.convertScaleAbs(encoded, alpha=255.0)
    encoded *= np.float32(65535)
    return np.rint(encoded, out=encoded)


def apply_calibration(solver, photo, *, encoding="srgb", bit_depth=None, exposure=None,
                      channels="rgb", workers=1):
    """The calibrated photograph of shape (H, W, 3): uint8 or uint16 for
    bit_depth 8 or 16 (default: the photograph's), float32 for 32; in RGB
    order, or BGR (as OpenCV writes) when channels is "bgr". workers threads
    share the strips (the native calls and NumPy release the interpreter lock);
    the result does not depend on their number."""
    if encoding not in ENCODINGS:
        raise ValueError(f"unknown encoding {encoding!r}; known: {', '.join(ENCODINGS)}")
    bit_depth = bit_depth or photo.bit_depth
    if bit_depth not in BIT_DEPTHS:
        raise ValueError(f"the output bit depth must be one of 8, 16 or 32, not {bit_depth}")
    if channels not in ("rgb", "bgr"):
        raise ValueError(f"channels must be 'rgb' or 'bgr', not {channels!r}")
    encode = ENCODINGS[encoding]
    scale = np.float32(exposure_scale(solver, exposure))
    dtype = np.float32 if bit_depth == 32 else np.dtype(f"uint{bit_depth}")
    order = slice(None) if channels == "rgb" else slice(None, None, -1)

    pixels = photo.pixels
    height, width = pixels.shape[:2]
    output = np.empty((height, width, 3), dtype)
    rows = max(1, STRIP_PIXELS // max(width, 1))

    def strip(top):
        linear = solver.infer_levels(pixels[top:top + rows, :, ::-1])
        if scale != 1.0:
            linear *= scale
        output[top:top + rows] = _quantise(encode(linear), bit_depth)[:, :, order]

    tops = range(0, height, rows)
    if workers > 1 and len(tops) > 1:
        with concurrent.futures.ThreadPoolExecutor(min(workers, len(tops))) as pool:
            list(pool.map(strip, tops))  # re-raises a strip's error
    else:
        for top in tops:
            strip(top)
    return output
