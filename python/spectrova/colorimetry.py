"""Colour arithmetic for reporting, from colour-science: linear sRGB to
CIE L*a*b* relative to the chart's D50 white, CIEDE2000 with its parts, and
the sRGB encoding."""

import warnings

import numpy as np

with warnings.catch_warnings():
    # colour-science announces optional features (SciPy, Matplotlib) on import.
    warnings.simplefilter("ignore")
    import colour
    from colour.difference.delta_e import intermediate_attributes_CIE2000

_D50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
_SRGB = colour.RGB_COLOURSPACES["sRGB"]


def linear_srgb_to_lab(rgb):
    """Linear sRGB (D65) to L*a*b* relative to D50, with Bradford adaptation."""
    xyz = colour.RGB_to_XYZ(
        np.asarray(rgb, dtype=np.float64),
        _SRGB,
        illuminant=_D50,
        chromatic_adaptation_transform="Bradford",
    )
    return colour.XYZ_to_Lab(xyz, _D50)


def lab_to_linear_srgb(lab):
    """L*a*b* relative to D50 to linear sRGB (D65), with Bradford adaptation."""
    xyz = colour.Lab_to_XYZ(np.asarray(lab, dtype=np.float64), _D50)
    return colour.XYZ_to_RGB(
        xyz, _SRGB, illuminant=_D50, chromatic_adaptation_transform="Bradford"
    )


def delta_e_2000(reference, sample):
    """CIEDE2000 from reference to sample, and its signed weighted lightness,
    chroma and hue parts (dL'/S_L, dC'/S_C, dH'/S_H). Arrays of shape (..., 3)."""
    reference = np.asarray(reference, dtype=np.float64)
    sample = np.asarray(sample, dtype=np.float64)
    total = colour.delta_E(reference, sample, method="CIE 2000")
    attributes = intermediate_attributes_CIE2000(reference, sample)
    parts = np.stack(
        [
            attributes.delta_L_p / attributes.S_L,
            attributes.delta_C_p / attributes.S_C,
            attributes.delta_H_p / attributes.S_H,
        ],
        axis=-1,
    )
    return np.asarray(total), parts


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
