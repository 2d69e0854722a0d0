"""Applying a calibration as a package function: the output against the
calibration encoded by colour-science, and the arguments it refuses."""

import colour
import numpy as np
import pytest
from conftest import IDENTITY_CALIBRATION

from spectrova.application import apply_calibration, exposure_scale
from spectrova.photos import Photo


def srgb(values):
    return colour.cctf_encoding(values, function="sRGB")


def photo(dtype):
    pixels = np.zeros((2, 3, 3), dtype)
    return Photo(pixels, pixels.dtype.itemsize * 8, "test", "test")


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(encoding="p3"),
         "Unknown encoding: p3 (choose Linear Rec.709 (sRGB), sRGB - Texture, Camera Rec.709, "
         "ACEScg or ACEScct, or an alias of one)"),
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
def fitted_solver(request, hand_held_solver):
    return hand_held_solver(request.param)


def quantised(values, bit_depth):
    peak = (1 << bit_depth) - 1
    return np.round(np.clip(values, 0.0, 1.0) * peak).astype(f"uint{bit_depth}")


@pytest.mark.parametrize("photo_depth, bit_depth", [(8, 8), (8, 16), (16, 16), (16, 8)])
# OpenColorIO joins the sRGB curve's linear toe continuously (slope 12.923 up to
# 0.0031308) where the standard rounds it (12.92): up to 2e-5 apart near the
# joint, and 2.5e-4 of the value apart below 0, where both continue the toe.
@pytest.mark.parametrize("encoding, encode, near_joint, below_zero",
                         [("srgb", srgb, 2e-5, 2.6e-4), ("linear", lambda v: v, 1e-6, 1e-6)])
def test_apply_is_infer_of_the_same_pixels(fitted_solver, real_photo, photo_depth, bit_depth,
                                           encoding, encode, near_joint, below_zero):
    photo = real_photo[photo_depth]
    peak = (1 << photo_depth) - 1
    reference = encode(fitted_solver.infer(photo.pixels[:, :, ::-1] / peak))
    expected = quantised(reference, bit_depth)
    applied = apply_calibration(fitted_solver, photo, encoding=encoding, bit_depth=bit_depth)
    # float32 arithmetic may only move a value lying within a hair of a rounding boundary
    difference = np.abs(applied.astype(np.int64) - expected)
    assert difference.max() <= 1 and np.count_nonzero(difference) <= 0.01 * difference.size
    floats = apply_calibration(fitted_solver, photo, encoding=encoding, bit_depth=32)
    negative = reference < 0
    np.testing.assert_allclose(floats[~negative], reference[~negative], rtol=1e-6,
                               atol=near_joint)
    np.testing.assert_allclose(floats[negative], reference[negative], rtol=below_zero)


def test_the_exact_path_agrees_with_the_lut(fitted_solver, real_photo):
    """Before evaluating exactly, apply looked 8-bit photographs up in the 129-point
    LUT; the two differ by the LUT's interpolation error: a level here and there."""
    import _spectrova

    photo = real_photo[8]
    linear = _spectrova.apply_lut(photo.pixels, _spectrova.create_lut(fitted_solver))
    through_lut = quantised(srgb(linear.astype(np.float64)), 8)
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


@pytest.mark.parametrize("encoding", ["scene-linear", "srgb", "rec709"])
def test_a_large_16_bit_photograph_keeps_the_levels_of_the_steps(fitted_solver, encoding):
    """A photograph of 4 megapixels and more gets its 16-bit levels from thresholds found
    once: every level of every channel, in every mix of its neighbours, as the steps give."""
    import _spectrova

    ramp = np.arange(1 << 22, dtype=np.uint32)
    rgb = np.stack([ramp & 0xFFFF, (ramp * 7919) & 0xFFFF, (ramp >> 6) & 0xFFFF], axis=-1)
    rgb = rgb.astype(np.uint16).reshape(2048, 2048, 3)
    expected = step_by_step(fitted_solver, rgb, encoding, 16, 0.37)
    applied = _spectrova.encode_photo(fitted_solver, rgb, bit_depth=16, encoding=encoding,
                                      exposure_scale=0.37)
    np.testing.assert_array_equal(applied, expected)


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
