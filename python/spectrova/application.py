"""Applying a calibration to a photograph, from camera values to encoded output.

Every photograph is evaluated exactly, in one native pass
(`_spectrova.encode_photo`): the calibration's tone curve is tabulated once
per integer level, the rest of the model runs per pixel, then the exposure
scale, the encoding and the rounding to output levels follow in float32 while
a strip of rows is still in the cache, strips spread over the processors. No
3D LUT is built and nothing narrows a 16-bit or raw photograph to 8 bits::

    photo = read_photo("shot.dng")
    rgb = apply_calibration(solver, photo, encoding="sRGB - Texture", bit_depth=16)
    # rgb: (H, W, 3) uint16 RGB

A photograph taken at exposure e is scaled by reference / e, where reference
is the calibration's reference exposure; by default e is the reference, which
leaves the calibrated values unchanged.
"""

import pathlib

import numpy as np

import _spectrova

# float32's range as Python floats: compared with a NumPy float32, a larger
# Python float would be cast to it first (and overflow with a warning).
_FLOAT32_RANGE = (float(np.finfo(np.float32).tiny), float(np.finfo(np.float32).max))


# The output encodings, canonical name -> aliases, as the native library names
# them: the canonical names are those of the colour spaces that hold them in
# OpenColorIO's ACES configs; every alias (today's "srgb", "linear", ...) is
# accepted too, ignoring case. Integer outputs clip to [0, 1].
ENCODINGS = {name: tuple(aliases) for name, aliases in _spectrova.output_encodings()}

# What a photograph is applied to unless asked otherwise: the sRGB curve.
DEFAULT_ENCODING = "sRGB - Texture"


def encoding_name(name):
    """The canonical name of an encoding given by any of its names; ValueError
    (the library's) for a name no encoding has."""
    return _spectrova.output_encoding_name(name)


# Output depths: 8 and 16 are integers over [0, 1], 32 is float32, unclipped.
BIT_DEPTHS = (8, 16, 32)

# The depth a picture is written at when none is asked for: OpenEXR as half
# floats, JPEG at 8 bits, PNG and TIFF at the photograph's.
_DEFAULT_DEPTHS = {".exr": 16, ".jpg": 8, ".jpeg": 8}


def exposure_scale(solver, exposure=None):
    """reference / exposure; 1 when exposure is None (taken at the reference)."""
    if exposure is None:
        return 1.0
    if not exposure > 0:
        raise ValueError(f"the exposure must be positive, not {exposure:g}")
    reference = solver.get_reference_exposure()
    if not reference > 0:
        raise ValueError("the calibration has no reference exposure to scale to")
    scale = reference / exposure
    # The scale multiplies float32 values: beyond float32's range it would turn
    # every pixel into infinity (and black ones into NaN) or into 0.
    if not _FLOAT32_RANGE[0] <= scale <= _FLOAT32_RANGE[1]:
        raise ValueError(f"the exposure must be within a float32 factor of the calibration's "
                         f"reference exposure {reference:g}")
    return scale


def picture_depths(path, bit_depth=None, photo_bit_depth=8):
    """(written, evaluated): the bit depth of the picture file at path (bit_depth,
    or the format's default: OpenEXR 16, half; JPEG 8; else the photograph's),
    and the depth apply_calibration is to give it (OpenEXR's half or float
    are written from unclipped float32)."""
    suffix = pathlib.Path(path).suffix.lower()
    written = bit_depth or _DEFAULT_DEPTHS.get(suffix, photo_bit_depth)
    return written, 32 if suffix == ".exr" else written


def apply_calibration(solver, photo, *, encoding=DEFAULT_ENCODING, bit_depth=None,
                      exposure=None, channels="rgb"):
    """The calibrated photograph of shape (H, W, 3): uint8 or uint16 for
    bit_depth 8 or 16 (default: the photograph's), float32 for 32; in RGB
    order, or BGR (as OpenCV writes) when channels is "bgr"."""
    encoding = encoding_name(encoding)
    bit_depth = bit_depth or photo.bit_depth
    if bit_depth not in BIT_DEPTHS:
        raise ValueError(f"the output bit depth must be one of 8, 16 or 32, not {bit_depth}")
    if channels not in ("rgb", "bgr"):
        raise ValueError(f"channels must be 'rgb' or 'bgr', not {channels!r}")
    # The photograph is held as OpenCV reads it, BGR; so is the native result.
    bgr = _spectrova.encode_photo(
        solver, photo.pixels, bit_depth=bit_depth,
        encoding=encoding,
        exposure_scale=exposure_scale(solver, exposure), channels="bgr")
    return bgr if channels == "bgr" else np.ascontiguousarray(bgr[:, :, ::-1])


def profile_description(solver, title):
    """The description of a profile made from a calibration: title, saying for
    a raw calibration that the profile expects white-balanced camera RGB, as raw
    developers hand it over (their white balance left on)."""
    if solver.get_white_balance()[0]:
        return f"{title} (expects white-balanced camera RGB)"
    return title
