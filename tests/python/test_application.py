"""Applying a calibration as a package function: the output encodings against
colour-science's own, and the arguments it refuses."""

import numpy as np
import pytest
from conftest import IDENTITY_CALIBRATION

from spectrova.application import ENCODINGS, apply_calibration, exposure_scale
from spectrova.colorimetry import colour
from spectrova.photos import Photo

# Around the sRGB toe's end, both ends of the unit range, and outside it.
VALUES = np.concatenate([
    np.linspace(-0.5, 1.5, 4001),
    0.0031308 + np.array([-1e-12, 0.0, 1e-12]),
    np.random.default_rng(3).random(10000),
]).reshape(-1, 1, 3)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("srgb", lambda v: colour.cctf_encoding(np.clip(v, 0.0, 1.0), function="sRGB")),
        ("linear", lambda v: v),
    ],
)
def test_each_encoding_matches_colour_science(name, expected):
    np.testing.assert_array_equal(ENCODINGS[name](VALUES.copy()), expected(VALUES))


def photo(dtype):
    pixels = np.zeros((2, 3, 3), dtype)
    return Photo(pixels, pixels.dtype.itemsize * 8, "test", "test")


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(encoding="rec709"), "unknown encoding 'rec709'; known: srgb, linear"),
        (dict(bit_depth=12), "the output bit depth must be one of 8, 16 or 32, not 12"),
        (dict(exposure=0.0), "the exposure must be positive, not 0"),
        (dict(exposure=-1.0), "the exposure must be positive, not -1"),
    ],
)
def test_arguments_apply_refuses(identity_solver, arguments, message):
    with pytest.raises(ValueError) as raised:
        apply_calibration(identity_solver, photo(np.uint16), **arguments)
    assert str(raised.value) == message


def test_a_calibration_without_reference_exposure_cannot_rescale(calibration_file):
    import _spectrova

    solver = _spectrova.Solver()
    solver.load(calibration_file(IDENTITY_CALIBRATION.replace("reference_exposure: 1.\n", "")))
    assert exposure_scale(solver) == 1.0
    with pytest.raises(ValueError) as raised:
        exposure_scale(solver, 2.0)
    assert str(raised.value) == "the calibration has no reference exposure to scale to"


@pytest.mark.parametrize("dtype, bit_depth, expected", [
    (np.uint8, None, np.uint8), (np.uint16, None, np.uint16), (np.uint8, 16, np.uint16),
    (np.uint16, 32, np.float32),
])
def test_the_output_keeps_the_photographs_depth_unless_told(identity_solver, dtype, bit_depth,
                                                            expected):
    output = apply_calibration(identity_solver, photo(dtype), bit_depth=bit_depth)
    assert output.dtype == expected and output.shape == (2, 3, 3)
