"""Colour arithmetic for reporting: the library's own CIE L*a*b* (D50) and
CIEDE2000, the ones the fit minimises, and the sRGB encoding."""

import numpy as np

from _spectrova import delta_e_2000, lab_to_linear_srgb, linear_srgb_to_lab

__all__ = ["delta_e_2000", "lab_to_linear_srgb", "linear_srgb_to_lab", "encode_srgb"]


def encode_srgb(linear):
    """The sRGB transfer function (IEC 61966-2-1), after clipping to [0, 1]:
    12.92 L up to L = 0.0031308, 1.055 L^(1/2.4) - 0.055 above.

    colour.cctf_encoding computes the same values, but with copies and checks
    that make it a third of the time of applying a calibration to a photograph;
    this works in place on one copy, in float32 when given float32 (ample for
    8- and 16-bit outputs) and in float64 otherwise."""
    linear = np.asarray(linear)
    dtype = np.float32 if linear.dtype == np.float32 else np.float64
    clipped = np.clip(linear, 0.0, 1.0, dtype=dtype)
    toe = clipped <= dtype(0.0031308)
    toe_values = clipped[toe] * dtype(12.92)
    encoded = np.power(clipped, dtype(1 / 2.4), out=clipped)
    encoded *= dtype(1.055)
    encoded -= dtype(0.055)
    encoded[toe] = toe_values
    return encoded
