"""What the module does with inputs a caller should not send: each gets its
documented exception and message, nothing crashes, and no file is left half
written."""

import os

import numpy as np
import pytest

import _spectrova
from conftest import SCALING_CALIBRATION

MISMATCH = "incompatible function arguments"
TITLE = "Cube title must not contain a double quote or a line break"
PHOTO = ("A photograph is a uint8 or uint16 array (10-, 12- or 14-bit data scaled to the full "
         "16 bits), not ")
INFER = ("infer takes a float64 array (float32 is converted; use infer_levels for uint8 or uint16), "
         "not ")
THRESHOLDS = ("lower_threshold and upper_threshold must be finite, "
              "lower_threshold < upper_threshold.")


def _cases(tmp):
    """(id, call, exception, message or None for a prefix-free check)."""
    folder = str(tmp)
    uint8 = np.zeros((4, 4, 3), np.uint8)
    return [
        # dtypes NumPy cannot cast, and non-arrays
        ("detect-object-dtype", lambda s: _spectrova.detect(np.array([[["a", "b", "c"]]], object)),
         TypeError, MISMATCH),
        ("detect-string", lambda s: _spectrova.detect("abc"), TypeError, MISMATCH),
        ("detect-none", lambda s: _spectrova.detect(None), TypeError, MISMATCH),
        ("infer-none", lambda s: s.infer(None), RuntimeError, "Expected (H, W, 3) float64 array"),
        ("infer-scalar", lambda s: s.infer(3.0), RuntimeError, "Expected (H, W, 3) float64 array"),
        # shapes
        ("infer-2d", lambda s: s.infer(np.zeros((4, 3))), RuntimeError,
         "Expected (H, W, 3) float64 array"),
        ("apply-4-channels", lambda s: _spectrova.apply_lut(np.zeros((2, 2, 4), np.uint8),
                                                             _spectrova.create_lut(s, 2)),
         RuntimeError, "Expected (H, W, 3) uint8 array"),
        # zero-sized arrays
        ("infer-zero-rows", lambda s: s.infer(np.zeros((0, 4, 3))), _spectrova.InvalidArgument,
         "Input image is empty."),
        # sizes and numbers
        ("cube-size-too-large", lambda s: _spectrova.write_cube(s, folder + "/big.cube", 2000),
         _spectrova.InvalidArgument, "lut_size must be <= 1290"),
        ("cube-size-negative", lambda s: _spectrova.write_cube(s, folder + "/n.cube", -3),
         _spectrova.InvalidArgument, "lut_size must be >= 2"),
        # titles that would end the cube's TITLE line early
        ("cube-title-quote", lambda s: _spectrova.write_cube(s, folder + "/t.cube", 2, 'my "A"'),
         _spectrova.InvalidArgument, TITLE),
        ("cube-title-lf", lambda s: _spectrova.write_cube(s, folder + "/t.cube", 2, "two\nlines"),
         _spectrova.InvalidArgument, TITLE),
        ("cube-title-cr", lambda s: _spectrova.write_cube(s, folder + "/t.cube", 2, "cr\r"),
         _spectrova.InvalidArgument, TITLE),
        # text that other programs cannot read back: a NUL cut the CLF and
        # ICC texts, an escape broke OpenColorIO's reading of the CLF
        ("cube-title-nul", lambda s: _spectrova.write_cube(s, folder + "/t.cube", 2, "ab\0cd"),
         _spectrova.InvalidArgument, "Cube title must not contain the control character U+0000"),
        ("clf-title-escape", lambda s: _spectrova.write_clf(s, folder + "/t.clf", 2, "a\x1bb"),
         _spectrova.InvalidArgument, "CLF title must not contain the control character U+001B"),
        ("icc-description-nul", lambda s: _spectrova.write_icc(s, folder + "/t.icc",
                                                              description="ab\0cd"),
         _spectrova.InvalidArgument,
         "ICC description and copyright must not contain the control character U+0000"),
        ("title-too-long", lambda s: _spectrova.check_title("a" * 1025, "--title"),
         _spectrova.InvalidArgument, "--title must be at most 1024 characters, not 1025"),
        # domains whose values single precision cannot hold
        ("cube-domain-beyond-float32",
         lambda s: _spectrova.write_cube(s, folder + "/d.cube", 2, domain_max=3.5e38),
         _spectrova.InvalidArgument,
         "domain_max must be at most 3.40282e+38, the largest float32"),
        ("domain-check-without-a-solver",
         lambda s: _spectrova.check_lut_domain(None, domain_max=1e300),
         _spectrova.InvalidArgument,
         "domain_max must be at most 3.40282e+38, the largest float32"),
        ("lut-size-beyond-int", lambda s: _spectrova.create_lut(s, 2**31), TypeError, MISMATCH),
        ("lut-size-beyond-processor", lambda s: _spectrova.create_lut(s, 130), RuntimeError,
         "LUT 3D: Grid size '130' must not be greater than '129'."),
        ("lut-none", lambda s: _spectrova.apply_lut(np.zeros((2, 2, 3), np.uint8), None),
         TypeError, MISMATCH),
        # record sequences
        ("solve-foreign-objects", lambda s: s.solve([_spectrova.Solver()]), TypeError, MISMATCH),
        ("filter-none-element", lambda s: _spectrova.filter_normal([None]), TypeError, MISMATCH),
        # paths
        ("cube-into-folder", lambda s: _spectrova.write_cube(s, folder, 2), RuntimeError,
         "Not a regular file: " + folder),
        ("cube-missing-folder", lambda s: _spectrova.write_cube(s, folder + "/no/x.cube", 2),
         RuntimeError, "Failed to open file for writing: " + folder + "/no/x.cube"),
        ("save-into-folder", lambda s: s.save(folder), RuntimeError,
         "Not a regular file: " + folder),
        ("save-nul-in-path", lambda s: s.save(folder + "/cut\0.yml"), _spectrova.InvalidArgument,
         "Path contains a NUL character."),
        ("cube-nul-in-path", lambda s: _spectrova.write_cube(s, folder + "/cut\0.cube", 2),
         _spectrova.InvalidArgument, "Path contains a NUL character."),
        ("load-nul-in-path", lambda s: s.load(folder + "/cut\0.yml"), _spectrova.InvalidArgument,
         "Path contains a NUL character."),
        ("save-unencodable-path", lambda s: s.save("\udcff.yml"), TypeError, MISMATCH),
        ("cube-none-path", lambda s: _spectrova.write_cube(s, None), TypeError, MISMATCH),
        # dtypes that a cast would give another meaning: refused, naming the accepted ones
        *[(f"detect-{dtype}", lambda s, d=dtype: _spectrova.detect(np.zeros((4, 4, 3), d)),
           TypeError, PHOTO + dtype) for dtype in ("float32", "float64", "int32", "bool")],
        ("encode-photo-float32", lambda s: _spectrova.encode_photo(s, np.zeros((4, 4, 3), "f4")),
         TypeError, PHOTO + "float32"),
        ("infer-uint8", lambda s: s.infer(uint8), TypeError, INFER + "uint8"),
        ("infer-int64", lambda s: s.infer(np.zeros((4, 4, 3), np.int64)), TypeError,
         INFER + "int64"),
        ("infer-float32-fine", lambda s: s.infer(np.zeros((4, 4, 3), np.float32)), None, None),
        ("apply-lut-float32", lambda s: _spectrova.apply_lut(np.zeros((2, 2, 3), np.float32),
                                                              _spectrova.create_lut(s, 2)),
         TypeError, "apply_lut takes a uint8 BGR array, not float32"),
        ("encode-output-float64", lambda s: _spectrova.encode_output(np.zeros((2, 2, 3))),
         TypeError, "encode_output takes a float32 array, not float64"),
        # numbers that would make every record or pixel wrong
        *[(f"detect-exposure-{e}", lambda s, e=e: _spectrova.detect(uint8, e), _spectrova.InvalidArgument,
           "exposure must be a finite number above 0.") for e in (float("nan"), -1.0, 0.0)],
        *[(f"detect-thresholds-{lo}-{hi}",
           lambda s, lo=lo, hi=hi: _spectrova.detect(uint8, 1.0, lo, hi), _spectrova.InvalidArgument, THRESHOLDS)
          for lo, hi in ((float("nan"), 0.9), (0.1, float("inf")), (0.5, 0.5))],
        ("detect-reference-nan", lambda s: _spectrova.detect(
            uint8, reference_lab=[[float("nan"), 0.0, 0.0]] * 24), _spectrova.InvalidArgument,
         "reference_lab holds a non-finite value."),
        # every error is a spectrova.Error, with the builtin it stands for
        ("reference-missing", lambda s: _spectrova.read_reference(folder + "/no.txt"),
         _spectrova.RuntimeFailure, "Cannot open: " + folder + "/no.txt"),
        ("infer-unsolved", lambda s: _spectrova.Solver().infer(np.zeros((1, 1, 3))),
         _spectrova.RuntimeFailure, "No calibration loaded."),
        ("save-to-dev-null", lambda s: s.save("/dev/null"), _spectrova.RuntimeFailure,
         "Not a regular file: /dev/null"),
        *[(f"threads-{n}", lambda s, n=n: _spectrova.set_num_threads(n),
           _spectrova.InvalidArgument, f"threads must be from 1 to 1024, not {n}")
          for n in (0, -5, 10**6)],
        ("encode-photo-exposure-overflow", lambda s: _spectrova.encode_photo(
            s, uint8, bit_depth=32, exposure_scale=1e300), _spectrova.InvalidArgument,
         "exposure_scale makes the output non-finite."),
    ]


CASE_IDS = [case[0] for case in _cases("/tmp")]


@pytest.mark.parametrize("case_id", CASE_IDS)
def test_bad_input_table(identity_solver, tmp_path, case_id):
    work = tmp_path / "work"
    work.mkdir()
    _, call, exception, message = next(c for c in _cases(work) if c[0] == case_id)
    if exception is None:
        call(identity_solver)
    else:
        with pytest.raises(exception) as error:
            call(identity_solver)
        if message == MISMATCH:  # the binding layer's own report
            assert type(error.value) is exception
            assert MISMATCH in str(error.value)
        else:  # every error of the library is a spectrova.Error and its builtin
            assert isinstance(error.value, _spectrova.Error)
            assert type(error.value) is exception or \
                type(error.value).__bases__ == (_spectrova.Error, exception)
            assert str(error.value) == message
    assert os.listdir(work) == []  # nothing written, not even a temporary file


def test_empty_images_give_empty_results(identity_solver):
    assert _spectrova.detect(np.zeros((0, 0, 3), np.uint8)) == []
    assert _spectrova.detect(np.zeros((0, 7, 3), np.uint8)) == []
    out = _spectrova.apply_lut(np.zeros((0, 7, 3), np.uint8), _spectrova.create_lut(identity_solver, 2))
    assert out.shape == (0, 7, 3) and out.dtype == np.float32


def test_unparsable_calibration_files_raise_and_keep_the_calibration(identity_solver, tmp_path):
    for name, text in (("garbage.yml", "::: [[["), ("empty.yml", ""), ("binary.json", "\x00\x01")):
        path = tmp_path / name
        path.write_text(text)
        with pytest.raises(RuntimeError):
            identity_solver.load(str(path))
        assert identity_solver.get_final_error() == 0.5


@pytest.mark.parametrize("name", ["fifo.yml", "/dev/zero"])
def test_what_is_not_a_regular_file_is_refused_and_keeps_the_calibration(identity_solver,
                                                                         tmp_path, name):
    """A FIFO would make the load wait for a writer (beyond Ctrl-C's reach),
    /dev/zero never ends."""
    path = tmp_path / name  # /dev/zero as it is
    if name == "fifo.yml":
        os.mkfifo(path)
    with pytest.raises(RuntimeError) as raised:
        identity_solver.load(str(path))
    assert str(raised.value) == f"Not a regular file: {path}"
    assert identity_solver.get_final_error() == 0.5


@pytest.mark.parametrize("name", ["scaling.yml", "scaling.yml.gz", "scaling.json"])
def test_a_calibration_reads_alike_under_a_locale_of_decimal_commas(tmp_path, calibration_file,
                                                                    german_numbers, name):
    """Fractions read whole in a program that sets a German locale, in every
    form a calibration is saved in."""
    written = _spectrova.Solver()
    written.load(calibration_file(SCALING_CALIBRATION))
    written.save(str(tmp_path / name))
    solver = _spectrova.Solver()
    solver.load(str(tmp_path / name))
    assert solver.get_final_error() == 0.5
    assert np.array(solver.get_ccm())[0, 0] == 0.5


def test_strided_negative_and_non_contiguous_images_are_read_correctly(identity_solver):
    base = np.random.default_rng(5).random((9, 8, 3))
    for view in (base[::-1, ::-2], base[:, :, [2, 0, 1]], base.transpose(1, 0, 2)[1:, ::3]):
        np.testing.assert_array_equal(identity_solver.infer(view),
                                      identity_solver.infer(np.ascontiguousarray(view)))
