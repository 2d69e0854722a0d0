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


# Over [0, 1], where integer outputs keep them (they clip what lies outside).
# OpenColorIO's BT.709 curve joins its linear start continuously (slope 4.514
# up to 0.0181) where the standard rounds it (4.5 up to 0.018): 2.4e-4 apart.
@pytest.mark.parametrize(
    "name, expected, tolerance",
    [
        ("srgb", lambda v: colour.cctf_encoding(v, function="sRGB"), 1e-5),
        ("rec709", lambda v: colour.oetf(v, function="ITU-R BT.709"), 3e-4),
        ("linear", lambda v: v, 0.0),
    ],
)
def test_each_encoding_matches_colour_science(name, expected, tolerance):
    values = np.clip(VALUES, 0.0, 1.0).astype(np.float32)
    encoded = np.clip(ENCODINGS[name](values.copy()), 0.0, 1.0)
    np.testing.assert_allclose(encoded, expected(values.astype(np.float64)), rtol=0,
                               atol=tolerance)


def photo(dtype):
    pixels = np.zeros((2, 3, 3), dtype)
    return Photo(pixels, pixels.dtype.itemsize * 8, "test", "test")


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(encoding="p3"),
         "unknown encoding 'p3'; known: srgb, linear, rec709, acescg, acescct"),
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


@pytest.fixture(scope="module")
def real_photo():
    """A piece of the real chart photograph, 8- and 16-bit (low bits filled)."""
    import cv2
    from conftest import DATA

    bgr = cv2.imread(str(DATA / "photos/chart-hand-held.jpg"))[100:356, 200:520]
    wide = bgr.astype(np.uint16) * 257 + np.random.default_rng(5).integers(0, 257, bgr.shape)
    return {8: Photo(bgr, 8, "test", "test"), 16: Photo(wide.astype(np.uint16), 16, "test", "test")}


@pytest.fixture(scope="module", params=["log-cubic", "root-polynomial"])
def fitted_solver(request, real_photo):
    import _spectrova
    from conftest import DATA
    from spectrova.photos import read_photo

    solver = _spectrova.Solver()
    patches = _spectrova.detect(read_photo(DATA / "photos/chart-hand-held.jpg").pixels, 1.0)
    solver.solve(patches, verbose=False, model=request.param)
    return solver


def quantised(values, bit_depth):
    peak = (1 << bit_depth) - 1
    return np.round(np.clip(values, 0.0, 1.0) * peak).astype(f"uint{bit_depth}")


@pytest.mark.parametrize("photo_depth, bit_depth", [(8, 8), (8, 16), (16, 16), (16, 8)])
@pytest.mark.parametrize("encoding", ["srgb", "linear"])
def test_apply_is_infer_of_the_same_pixels(fitted_solver, real_photo, photo_depth, bit_depth,
                                           encoding):
    photo = real_photo[photo_depth]
    peak = (1 << photo_depth) - 1
    reference = ENCODINGS[encoding](fitted_solver.infer(photo.pixels[:, :, ::-1] / peak))
    expected = quantised(reference, bit_depth)
    applied = apply_calibration(fitted_solver, photo, encoding=encoding, bit_depth=bit_depth)
    # float32 arithmetic may only move a value lying within a hair of a rounding boundary
    difference = np.abs(applied.astype(np.int64) - expected)
    assert difference.max() <= 1 and np.count_nonzero(difference) <= 0.01 * difference.size
    floats = apply_calibration(fitted_solver, photo, encoding=encoding, bit_depth=32)
    np.testing.assert_allclose(floats, reference, rtol=1e-6, atol=1e-6)


def test_the_exact_path_agrees_with_the_lut(fitted_solver, real_photo):
    """Before evaluating exactly, apply looked 8-bit photographs up in the 129-point
    LUT; the two differ by the LUT's interpolation error: a level here and there."""
    import _spectrova

    photo = real_photo[8]
    linear = _spectrova.apply_lut(photo.pixels, _spectrova.create_lut(fitted_solver))
    through_lut = quantised(ENCODINGS["srgb"](linear.astype(np.float64)), 8)
    exact = apply_calibration(fitted_solver, photo)
    difference = np.abs(exact.astype(np.int64) - through_lut)
    # (the root-polynomial's cross terms bend most between lattice points in the shadows)
    assert difference.max() <= 2 and np.count_nonzero(difference) <= 0.02 * difference.size


def step_by_step(solver, rgb, encoding, bit_depth, scale):
    """encode_photo's definition, one whole-image step after another."""
    import cv2
    import _spectrova

    encoded = _spectrova.encode_output(solver.infer_levels(rgb), encoding=encoding,
                                       exposure_scale=scale)
    if bit_depth == 32:
        return encoded
    np.clip(encoded, 0.0, 1.0, out=encoded)
    if bit_depth == 8:
        return cv2.convertScaleAbs(encoded, alpha=255.0)  # rounds halves to even
    return np.rint(encoded * np.float32(65535)).astype(np.uint16)


@pytest.mark.parametrize("photo_depth", [8, 16])
@pytest.mark.parametrize("encoding", ["scene-linear", "srgb", "rec709", "acescg", "acescct"])
def test_one_pass_is_the_steps_taken_one_by_one(fitted_solver, real_photo, photo_depth, encoding):
    """Every output sample of the one native pass (tabulated 8-bit levels, strips on
    threads, BGR in and out) equals the whole-image steps', bit for bit."""
    import _spectrova

    bgr = real_photo[photo_depth].pixels
    for bit_depth in (8, 16, 32):
        for scale in (1.0, 0.37, 2.9):
            expected = step_by_step(fitted_solver, bgr[:, :, ::-1], encoding, bit_depth, scale)
            for channels, pixels in (("rgb", bgr[:, :, ::-1]), ("bgr", bgr)):
                applied = _spectrova.encode_photo(fitted_solver, pixels, bit_depth=bit_depth,
                                                  encoding=encoding, exposure_scale=scale,
                                                  channels=channels)
                if channels == "bgr":
                    applied = applied[:, :, ::-1]
                assert applied.dtype == expected.dtype
                np.testing.assert_array_equal(applied, expected,
                                              err_msg=f"{bit_depth} bits, scale {scale}")


def test_bgr_channels_are_the_rgb_output_reversed(scaling_solver, real_photo):
    rgb = apply_calibration(scaling_solver, real_photo[16])
    bgr = apply_calibration(scaling_solver, real_photo[16], channels="bgr")
    np.testing.assert_array_equal(bgr, rgb[:, :, ::-1])
    with pytest.raises(ValueError) as raised:
        apply_calibration(scaling_solver, real_photo[16], channels="rgba")
    assert str(raised.value) == "channels must be 'rgb' or 'bgr', not 'rgba'"


@pytest.mark.parametrize(
    "image, error, message",
    [
        (np.zeros((2, 2, 3), np.float64), RuntimeError, "Expected (H, W, 3) uint8 or uint16 array"),
        (np.zeros((2, 2, 3), np.int16), RuntimeError, "Expected (H, W, 3) uint8 or uint16 array"),
        (np.zeros((2, 2), np.uint8), RuntimeError, "Expected (H, W, 3) uint8 or uint16 array"),
        (np.zeros((0, 2, 3), np.uint16), ValueError, "Input image is empty."),
    ],
)
def test_infer_levels_refuses(identity_solver, image, error, message):
    with pytest.raises(error) as raised:
        identity_solver.infer_levels(image)
    assert str(raised.value) == message
