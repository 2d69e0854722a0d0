"""The Python surface of _spectrova: names, signatures, defaults, classes."""

import importlib
import sys

import cv2
import pytest

import _spectrova
from conftest import DATA, IDENTITY_CALIBRATION


def test_module_docstring_and_registration_order():
    assert _spectrova.__doc__ == "spectrova \u2014 ColorChecker camera calibration"
    public = [name for name in vars(_spectrova) if not name.startswith("_")]
    assert public == [
        "NormalityTestResults",
        "PatchStatistics",
        "detect",
        "filter_normal",
        "default_reference_lab",
        "Solver",
        "LUT",
        "create_lut",
        "write_cube",
        "apply_lut",
    ]
    assert not hasattr(_spectrova, "__version__")


def test_reimport_yields_the_same_module():
    module = sys.modules.pop("_spectrova")
    try:
        again = importlib.import_module("_spectrova")
        assert again is module
    finally:
        sys.modules["_spectrova"] = module


@pytest.mark.parametrize(
    "function, signature, text",
    [
        (
            _spectrova.detect,
            "detect(image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8], "
            "exposure: typing.SupportsFloat | typing.SupportsIndex = 1.0, "
            "lower_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.009999999776482582, "
            "upper_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.9900000095367432) "
            "-> list[_spectrova.PatchStatistics]",
            "Detect a ColorChecker and extract patch statistics from a BGR image.",
        ),
        (
            _spectrova.filter_normal,
            "filter_normal(arg0: collections.abc.Sequence[_spectrova.PatchStatistics]) "
            "-> list[_spectrova.PatchStatistics]",
            "Filter patches to only those passing normality tests.",
        ),
        (
            _spectrova.create_lut,
            "create_lut(solver: _spectrova.Solver, "
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 129) "
            "-> _spectrova.LUT",
            "Build an OpenColorIO 3D LUT from a calibration.",
        ),
        (
            _spectrova.write_cube,
            "write_cube(solver: _spectrova.Solver, path: str, "
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 33, "
            "title: str = 'spectrova') -> None",
            "Write the calibration as a Resolve/Iridas .cube 3D LUT file.",
        ),
        (
            _spectrova.apply_lut,
            "apply_lut(image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8], "
            "lut: _spectrova.LUT) -> numpy.typing.NDArray[numpy.float32]",
            "Apply a 3D LUT to a BGR uint8 image. Returns float32 RGB.",
        ),
        (
            _spectrova.Solver.solve,
            "solve(self: _spectrova.Solver, patches: "
            "collections.abc.Sequence[_spectrova.PatchStatistics], /, *, verbose: bool = True, model: str = 'log-cubic') "
            "-> None",
            "Fit the calibration model to detected patches.",
        ),
        (
            _spectrova.Solver.infer,
            "infer(self: _spectrova.Solver, arg0: "
            "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) "
            "-> numpy.typing.NDArray[numpy.float64]",
            "Apply calibration to a float64 RGB image (H, W, 3).",
        ),
        (
            _spectrova.Solver.get_ccm,
            "get_ccm(self: _spectrova.Solver) -> numpy.typing.NDArray[numpy.float64]",
            "Get the 3x3 color correction matrix as numpy array.",
        ),
        (
            _spectrova.Solver.get_luma_params,
            "get_luma_params(self: _spectrova.Solver) -> list[float]",
            None,
        ),
        (_spectrova.Solver.get_final_error, "get_final_error(self: _spectrova.Solver) -> float", None),
        (_spectrova.Solver.save, "save(self: _spectrova.Solver, arg0: str) -> None", None),
        (_spectrova.Solver.load, "load(self: _spectrova.Solver, arg0: str) -> None", None),
    ],
)
def test_docstrings_are_signature_then_text(function, signature, text):
    expected = signature + "\n" if text is None else f"{signature}\n\n{text}\n"
    assert function.__doc__ == expected


def test_records_and_luts_come_only_from_the_library(identity_solver):
    # What detect and create_lut hand out is of the exported classes, so that
    # isinstance checks and the stub's annotations hold.
    photo = cv2.imread(str(DATA / "photos" / "chart-hand-held.jpg"), cv2.IMREAD_COLOR)
    records = _spectrova.detect(photo)
    assert records and all(type(r) is _spectrova.PatchStatistics for r in records)
    assert all(type(r.normality_tests) is _spectrova.NormalityTestResults for r in records)
    assert type(_spectrova.create_lut(identity_solver, 2)) is _spectrova.LUT
    # Only a Solver is made by hand; a record cannot be made up.
    for cls in (_spectrova.NormalityTestResults, _spectrova.PatchStatistics, _spectrova.LUT):
        with pytest.raises(TypeError) as error:
            cls()
        assert str(error.value) == f"_spectrova.{cls.__name__}: No constructor defined!"
    assert isinstance(_spectrova.Solver(), _spectrova.Solver)


def test_properties_are_read_only_and_in_order():
    def properties(cls):
        return [name for name, value in vars(cls).items() if isinstance(value, property)]

    assert properties(_spectrova.NormalityTestResults) == [
        "passes_mardia_skewness",
        "passes_mardia_kurtosis",
        "passes_henze_zirkler",
        "passes_shapiro_per_channel",
        "overall_passes",
    ]
    assert properties(_spectrova.PatchStatistics) == [
        "pixel_count",
        "exposure",
        "reliability",
        "normality_tests",
        "mean",
        "reference_lab",
        "chart_index",
        "center",
        "corners",
    ]
    for cls in (_spectrova.NormalityTestResults, _spectrova.PatchStatistics):
        for name in properties(cls):
            assert vars(cls)[name].fset is None


@pytest.mark.parametrize(
    "call",
    [
        lambda: _spectrova.filter_normal(patches=[]),
        lambda: _spectrova.filter_normal(arg0=[]),
        lambda: _spectrova.Solver().solve(patches=[]),
        lambda: _spectrova.Solver().infer(image=[[[0.0, 0.0, 0.0]]]),
        lambda: _spectrova.Solver().save(path="x.yml"),
    ],
)
def test_positional_only_arguments_reject_keywords(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_new_solver_raises_on_every_query(tmp_path):
    solver = _spectrova.Solver()
    for query in (
        solver.get_ccm,
        solver.get_luma_params,
        solver.get_reference_exposure,
        solver.get_final_error,
    ):
        with pytest.raises(RuntimeError, match=r"^No calibration loaded\.$"):
            query()
    with pytest.raises(RuntimeError, match=r"^No calibration to save\.$"):
        solver.save(str(tmp_path / "c.yml"))
    with pytest.raises(ValueError, match=r"^Patch statistics vector is empty\.$"):
        solver.solve([])
    missing = str(tmp_path / "missing.yml")
    with pytest.raises(RuntimeError) as error:
        solver.load(missing)
    assert str(error.value) == "Cannot open: " + missing


def test_getters_of_a_loaded_calibration(identity_solver):
    assert identity_solver.get_luma_params() == [0.0, 1.0, 0.0, 0.0]
    assert identity_solver.get_final_error() == 0.5
    assert identity_solver.get_reference_exposure() == 1.0


def test_lut_functions(identity_solver, tmp_path):
    lut = _spectrova.create_lut(identity_solver, 5)
    assert repr(lut) == "<spectrova.LUT>"
    with pytest.raises(ValueError, match="^lut_size must be >= 2$"):
        _spectrova.write_cube(identity_solver, str(tmp_path / "bad.cube"), 1)
    with pytest.raises(TypeError):
        _spectrova.write_cube(identity_solver, str(tmp_path / "f.cube"), 33.0)
    # None is no Solver: an argument mismatch that names the function.
    with pytest.raises(TypeError, match="^write_cube\\(\\): incompatible function arguments"):
        _spectrova.write_cube(None, str(tmp_path / "none.cube"))
    with pytest.raises(TypeError, match="^create_lut\\(\\): incompatible function arguments"):
        _spectrova.create_lut(None)


def test_write_cube_defaults_and_bytes_path(identity_solver, tmp_path):
    path = tmp_path / "default.cube"
    _spectrova.write_cube(identity_solver, bytes(path))
    lines = path.read_text().splitlines()
    assert lines[:4] == ["TITLE \"spectrova\"", "LUT_3D_SIZE 33", "DOMAIN_MIN 0.0 0.0 0.0",
                         "DOMAIN_MAX 1.0 1.0 1.0"]
    assert len(lines) == 4 + 33**3
    _spectrova.write_cube(identity_solver, bytearray(bytes(tmp_path / "b.cube")), 2, "")
    assert (tmp_path / "b.cube").read_text().startswith("LUT_3D_SIZE 2\n")


def test_create_lut_default_size_is_129(calibration_file):
    import numpy as np

    # A squaring tone curve makes the interpolation error depend on the lattice.
    solver = _spectrova.Solver()
    solver.load(calibration_file(IDENTITY_CALIBRATION.replace("[ 0., 1., 0., 0. ]", "[ 0., 2., 0., 0. ]")))
    image = np.arange(0, 256, 5, dtype=np.uint8).reshape(1, -1, 1).repeat(3, axis=2)
    default = _spectrova.apply_lut(image, _spectrova.create_lut(solver))
    np.testing.assert_array_equal(default, _spectrova.apply_lut(image, _spectrova.create_lut(solver, 129)))
    assert not np.array_equal(default, _spectrova.apply_lut(image, _spectrova.create_lut(solver, 33)))
