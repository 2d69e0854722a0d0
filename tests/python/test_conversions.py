"""How arrays, sequences and errors cross the boundary of _spectrova."""

import numpy as np
import pytest

import _spectrova

OFFSET = 1e-6  # the identity calibration adds the tone curve's offset


def random_image(shape=(4, 5, 3), seed=1):
    return np.random.default_rng(seed).random(shape)


@pytest.mark.parametrize(
    "make, value",
    [
        pytest.param(lambda a: a, lambda a: a, id="dense"),
        pytest.param(lambda a: a.tolist(), lambda a: a, id="nested-lists"),
        pytest.param(lambda a: a.astype(np.float32), lambda a: a.astype(np.float32), id="float32"),
        pytest.param(np.asfortranarray, lambda a: a, id="fortran-order"),
    ],
)
def test_infer_accepts_array_likes(identity_solver, make, value):
    image = random_image()
    out = identity_solver.infer(make(image))
    np.testing.assert_allclose(out, value(image).astype(np.float64) + OFFSET, rtol=0, atol=1e-15)


@pytest.mark.parametrize(
    "view",
    [
        pytest.param(lambda a: a[::2, ::3], id="step"),
        pytest.param(lambda a: a.transpose(1, 0, 2), id="transposed"),
        pytest.param(lambda a: a[:, :, ::-1], id="reversed-channels"),
        pytest.param(lambda a: a[1:4, 2:6], id="sub-window"),
        pytest.param(lambda a: a[::-1], id="reversed-rows"),
    ],
)
def test_infer_reads_strided_views_like_their_dense_copies(identity_solver, view):
    base = random_image((8, 9, 3))
    strided = view(base)
    assert not strided.flags.c_contiguous
    np.testing.assert_array_equal(identity_solver.infer(strided),
                                  identity_solver.infer(np.ascontiguousarray(strided)))
    np.testing.assert_allclose(identity_solver.infer(strided), strided + OFFSET, atol=1e-15)


def test_infer_converts_float32_and_returns_a_fresh_array(identity_solver):
    image = np.full((2, 3, 3), 0.75, np.float32)
    out = identity_solver.infer(image)
    assert out.dtype == np.float64 and out.shape == (2, 3, 3)
    assert out.flags.c_contiguous and out.flags.writeable and out.flags.owndata
    np.testing.assert_allclose(out, 0.75 + OFFSET)
    out[:] = -1.0
    image[:] = 0
    np.testing.assert_allclose(identity_solver.infer(np.full((2, 3, 3), 0.75, np.float32)),
                               0.75 + OFFSET)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.infer(np.zeros((4, 4))), "Expected (H, W, 3) float64 array"),
        (lambda s: s.infer(np.zeros((4, 4, 4))), "Expected (H, W, 3) float64 array"),
        (lambda s: s.infer(np.zeros((1, 4, 4, 3))), "Expected (H, W, 3) float64 array"),
        (lambda s: _spectrova.detect(np.zeros((4, 4), np.uint8)), "Expected (H, W, 3) uint8 array"),
        (lambda s: _spectrova.detect(np.zeros((4, 4, 4), np.uint8)),
         "Expected (H, W, 3) uint8 array"),
        (lambda s: _spectrova.detect(np.zeros((4, 4, 4), np.uint16)),
         "Expected (H, W, 3) uint16 array"),
        (lambda s: _spectrova.apply_lut(np.zeros((4, 3), np.uint8), _spectrova.create_lut(s, 2)),
         "Expected (H, W, 3) uint8 array"),
    ],
)
def test_shape_errors(identity_solver, call, message):
    with pytest.raises(RuntimeError) as error:
        call(identity_solver)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda s: s.infer(np.zeros((0, 4, 3))), _spectrova.InvalidArgument,
         "Input image is empty."),
        (lambda s: s.infer(np.zeros((3, 0, 3))), _spectrova.InvalidArgument,
         "Input image is empty."),
        (lambda s: _spectrova.Solver().infer(np.zeros((1, 1, 3))), _spectrova.RuntimeFailure,
         "No calibration loaded."),
        (lambda s: _spectrova.create_lut(s, 1), _spectrova.InvalidArgument,
         "lut_size must be >= 2"),
    ],
)
def test_native_errors_are_translated(identity_solver, call, exception, message):
    with pytest.raises(exception) as error:
        call(identity_solver)
    assert type(error.value) is exception and isinstance(error.value, _spectrova.Error)
    assert str(error.value) == message


@pytest.mark.parametrize("bad", [[1], ["patch"], [None], "abc", b"abc", 3.0])
def test_record_sequences_reject_foreign_elements(bad):
    with pytest.raises(TypeError):
        _spectrova.Solver().solve(bad)
    with pytest.raises(TypeError):
        _spectrova.filter_normal(bad)


@pytest.mark.parametrize(
    "make",
    [list, tuple, lambda: (p for p in []), set, lambda: {}.keys(), lambda: map(int, []), zip],
    ids=["list", "tuple", "generator", "set", "dict-keys", "map", "zip"],
)
def test_record_sequences_accept_iterables(make):
    assert _spectrova.filter_normal(make()) == []
    # Reaching the native empty-sequence check shows the argument was accepted.
    with pytest.raises(ValueError, match="^Patch statistics vector is empty.$"):
        _spectrova.Solver().solve(make())


def test_get_ccm_returns_an_independent_array(scaling_solver):
    ccm = scaling_solver.get_ccm()
    assert ccm.dtype == np.float64 and ccm.shape == (3, 3)
    np.testing.assert_array_equal(ccm, np.diag([0.5, 1.0, 2.0]))
    ccm[0, 0] = 42.0
    assert scaling_solver.get_ccm()[0, 0] == 0.5


@pytest.mark.parametrize(
    "matrix",
    [
        "",
        "color_matrix: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n   data: [ 1., 0., 0., 1. ]\n",
        "color_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: f\n"
        "   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]\n",
    ],
    ids=["missing", "2x2", "float32"],
)
def test_a_malformed_matrix_is_refused_when_loaded(calibration_file, matrix):
    solver = _spectrova.Solver()
    path = calibration_file("%YAML:1.0\n---\nluma_params: [ 0., 1., 0., 0. ]\n" + matrix)
    with pytest.raises(RuntimeError) as error:
        solver.load(path)
    assert str(error.value) == (f"Cannot read {path} as a calibration: "
                                "Calibration color_matrix is not a 3x3 CV_64F matrix.")


def test_apply_lut_reorders_bgr_to_rgb(scaling_solver):
    lut = _spectrova.create_lut(scaling_solver, 3)
    red = np.zeros((2, 2, 3), np.uint8)
    red[..., 2] = 255  # BGR: red is the last channel
    out = _spectrova.apply_lut(red, lut)
    assert out.dtype == np.float32 and out.shape == (2, 2, 3)
    assert out.strides == (2 * 12, 12, 4) and out.flags.writeable
    np.testing.assert_allclose(out[..., 0], 0.5 * (1 + OFFSET), rtol=1e-6)
    np.testing.assert_allclose(out[..., 1], OFFSET, atol=1e-6)
    np.testing.assert_allclose(out[..., 2], 2 * OFFSET, atol=1e-6)


def test_apply_lut_accepts_lists_and_views(scaling_solver):
    lut = _spectrova.create_lut(scaling_solver, 5)
    image = np.random.default_rng(3).integers(0, 256, (6, 7, 3), dtype=np.uint8)
    expected = _spectrova.apply_lut(image, lut)
    np.testing.assert_array_equal(_spectrova.apply_lut(image.tolist(), lut), expected)
    np.testing.assert_array_equal(_spectrova.apply_lut(image[::2, 1:], lut), expected[::2, 1:])


def test_detect_takes_uint16_at_full_depth():
    from rendering import render_chart

    eight = render_chart()
    # A low byte that is not the 8-bit value: a cast to uint8 would find no chart.
    sixteen = eight.astype(np.uint16) * 256 + 128
    expected = _spectrova.detect(eight)
    patches = _spectrova.detect(sixteen)
    assert len(expected) == 24
    assert [p.reference_lab for p in patches] == [p.reference_lab for p in expected]
    assert [p.pixel_count for p in patches] == [p.pixel_count for p in expected]
    for got, want in zip(patches, expected):
        np.testing.assert_allclose(got.mean, (np.array(want.mean) * 255 * 256 + 128) / 65535,
                                   rtol=0, atol=1e-12)
