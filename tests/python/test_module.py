"""The Python surface of _spectrova: names, signatures, defaults, classes."""

import importlib
import sys

import cv2
import numpy as np
import pytest

import _spectrova
from conftest import DATA, IDENTITY_CALIBRATION

LUT_OPTIONS_DOC = (
    "encoding: the output of the calibration (scene-linear sRGB, D65) as 'scene-linear'\n"
    "(unchanged), 'srgb' (sRGB display curve), 'rec709' (BT.709 camera curve), 'acescg'\n"
    "(AP1 primaries, linear) or 'acescct' (AP1, ACEScct log), encoded by OpenColorIO;\n"
    "the ACES two need its built-in transforms. exposure_scale multiplies the\n"
    "scene-linear output before encoding; domain_max widens the input domain from\n"
    "[0, 1] to [0, domain_max]."
)


def test_module_docstring_and_registration_order():
    assert _spectrova.__doc__ == "spectrova \u2014 ColorChecker camera calibration"
    public = [name for name in vars(_spectrova) if not name.startswith("_")]
    assert public == [
        "NormalityTestResults",
        "PatchStatistics",
        "MissingPatch",
        "detect",
        "filter_normal",
        "default_reference_lab",
        "Solver",
        "LUT",
        "create_lut",
        "write_cube",
        "write_clf",
        "write_icc",
        "encode_output",
        "encode_photo",
        "apply_lut",
        "set_num_threads",
        "get_num_threads",
        "PictureMetadata",
        "read_picture",
        "read_picture_metadata",
        "check_picture_options",
        "encode_picture",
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
            "detect(image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16], "
            "exposure: typing.SupportsFloat | typing.SupportsIndex = 1.0, "
            "lower_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.009999999776482582, "
            "upper_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.9900000095367432, "
            "*, reference_lab: collections.abc.Sequence[typing.Annotated[collections.abc.Sequence"
            "[typing.SupportsFloat | typing.SupportsIndex], \"FixedSize(3)\"]] | None = None, "
            "with_missing: bool = False) -> list[_spectrova.PatchStatistics] | "
            "tuple[list[_spectrova.PatchStatistics], list[_spectrova.MissingPatch]]",
            "Detect a ColorChecker and extract patch statistics from a BGR image.\n\n"
            "A uint16 image is sampled at full depth on the same [0, 1] scale (value / 65535):\n"
            "scale 10-, 12- or 14-bit data to the full 16 bits first. Any other dtype is\n"
            "refused (TypeError), as are an exposure that is not a finite number above 0 and\n"
            "thresholds that are not finite with lower < upper (ValueError). reference_lab,\n"
            "24 or more L*a*b* (D50) triples in chart order, replaces the built-in reference\n"
            "table (a shorter list is ignored; a non-finite value is refused).\n"
            "with_missing=True returns (patches, missing): a MissingPatch for every chart\n"
            "position of the found chart without a record, with the pixel counts that say why.",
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
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 129, *, "
            "encoding: str = 'scene-linear', "
            "exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0, "
            "domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0) "
            "-> _spectrova.LUT",
            "Build an OpenColorIO 3D LUT from a calibration.\n\n" + LUT_OPTIONS_DOC,
        ),
        (
            _spectrova.write_cube,
            "write_cube(solver: _spectrova.Solver, path: str, "
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 33, "
            "title: str = 'spectrova', *, encoding: str = 'scene-linear', "
            "exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0, "
            "domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0) -> None",
            "Write the calibration as a Resolve/Iridas .cube 3D LUT file.\n\n" + LUT_OPTIONS_DOC,
        ),
        (
            _spectrova.write_clf,
            "write_clf(solver: _spectrova.Solver, path: str, "
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 33, "
            "title: str = 'spectrova', *, encoding: str = 'scene-linear', "
            "exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0, "
            "domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0) -> None",
            "Write the calibration as a Common LUT Format (CLF) process list: a 1D\n"
            "shaper and a 3D LUT, then the encoding, through OpenColorIO's writer.\n\n"
            + LUT_OPTIONS_DOC,
        ),
        (
            _spectrova.write_icc,
            "write_icc(solver: _spectrova.Solver, path: str, *, "
            "version: typing.SupportsInt | typing.SupportsIndex = 4, "
            "description: str = 'spectrova', copyright: str = '', "
            "lut_size: typing.SupportsInt | typing.SupportsIndex = 33, "
            "domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0) -> None",
            "Write the calibration as an ICC input profile through LittleCMS: camera RGB to\n"
            "CIE L*a*b* (D50), ICC version 4 or 2, a shaper and a lattice of lut_size points\n"
            "per axis; the device value v stands for the camera value v * domain_max.",
        ),
        (
            _spectrova.apply_lut,
            "apply_lut(image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8], "
            "lut: _spectrova.LUT) -> numpy.typing.NDArray[numpy.float32]",
            "Apply a 3D LUT to a BGR uint8 image (other dtypes refused). Returns float32 RGB.",
        ),
        (
            _spectrova.Solver.solve,
            "solve(self: _spectrova.Solver, patches: "
            "collections.abc.Sequence[_spectrova.PatchStatistics], /, *, verbose: bool = True, model: str = 'log-cubic', linear: bool = False) "
            "-> None",
            "Fit the calibration model to detected patches.",
        ),
        (
            _spectrova.Solver.infer,
            "infer(self: _spectrova.Solver, arg0: "
            "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) "
            "-> numpy.typing.NDArray[numpy.float64]",
            "Apply calibration to a float64 RGB image (H, W, 3); float32 is converted, other\n"
            "dtypes refused (infer_levels takes uint8 and uint16).",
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

    # A squaring tone curve makes the interpolation error depend on the lattice.
    solver = _spectrova.Solver()
    solver.load(calibration_file(IDENTITY_CALIBRATION.replace("[ 0., 1., 0., 0. ]", "[ 0., 2., 0., 0. ]")))
    image = np.arange(0, 256, 5, dtype=np.uint8).reshape(1, -1, 1).repeat(3, axis=2)
    default = _spectrova.apply_lut(image, _spectrova.create_lut(solver))
    np.testing.assert_array_equal(default, _spectrova.apply_lut(image, _spectrova.create_lut(solver, 129)))
    assert not np.array_equal(default, _spectrova.apply_lut(image, _spectrova.create_lut(solver, 33)))


def _colour():
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # colour-science's notes on optional packages
        import colour
    return colour


# Each encoding as colour-science computes it from scene-linear sRGB, and how
# far OpenColorIO may lie from it. Single precision and OpenColorIO's fast
# power function account for a few 1e-6. BT.709 publishes a rounded toe (slope
# 4.5 up to 0.018) where OpenColorIO derives the continuous one (4.514 up to
# 0.0181) from the same gamma and offset: up to 2.5e-4 near the break. The two
# libraries' Rec.709 -> AP1 (Bradford) matrices differ by up to 7e-5 an entry,
# which the ACEScct logarithm enlarges in the shadows.
ENCODINGS = {
    "scene-linear": (lambda colour, rgb: rgb, 1e-6),
    "srgb": (lambda colour, rgb: colour.cctf_encoding(rgb, "sRGB"), 1e-5),
    "rec709": (lambda colour, rgb: colour.cctf_encoding(rgb, "ITU-R BT.709"), 3e-4),
    "acescg": (lambda colour, rgb: colour.RGB_to_RGB(
        rgb, "sRGB", "ACEScg", chromatic_adaptation_transform="Bradford"), 1e-4),
    "acescct": (lambda colour, rgb: colour.models.log_encoding_ACEScct(colour.RGB_to_RGB(
        rgb, "sRGB", "ACEScg", chromatic_adaptation_transform="Bradford")), 2e-4),
}


@pytest.mark.parametrize("encoding", list(ENCODINGS))
def test_encodings_match_colour_science(identity_solver, tmp_path, encoding):

    try:
        lut = _spectrova.create_lut(identity_solver, 3, encoding=encoding, exposure_scale=0.5)
    except RuntimeError as error:
        # The ACES encodings need OpenColorIO's built-in transforms (2.1 and later).
        assert encoding.startswith("aces")
        assert str(error) == f"Encoding {encoding} is not offered by this OpenColorIO"
        pytest.skip(str(error))

    colour = _colour()
    encode, tolerance = ENCODINGS[encoding]
    # The identity calibration is linear, so the table interpolates it exactly
    # and only the encoding is left to compare; the darkest levels fall on the
    # curves' linear toes, the rest on their powers and logarithm.
    levels = np.arange(0, 256, 3, dtype=np.uint8)
    image = np.stack([levels, levels[::-1], np.roll(levels, 17)], axis=-1)[None]  # BGR
    rgb = image[..., ::-1] / 255.0
    out = _spectrova.apply_lut(image, lut)
    np.testing.assert_allclose(out, encode(colour, 0.5 * (rgb + 1e-6)), rtol=0, atol=tolerance)

    # The cube holds the same encoding at its lattice points, red fastest.
    path = tmp_path / f"{encoding}.cube"
    _spectrova.write_cube(identity_solver, str(path), 5, "", encoding=encoding)
    lines = path.read_text().splitlines()
    data = [line for line in lines if line and (line[0].isdigit() or line[0] == "-")]
    table = np.array([[float(v) for v in line.split()] for line in data])
    grid = np.arange(5) / 4
    blue, green, red = np.meshgrid(grid, grid, grid, indexing="ij")
    lattice = np.stack([red, green, blue], axis=-1).reshape(-1, 3)
    # The cube prints six decimals.
    np.testing.assert_allclose(table, encode(colour, lattice + 1e-6), rtol=0,
                               atol=tolerance + 5e-7)
    assert ("# spectrova output encoding: " + encoding in lines) == (encoding != "scene-linear")


PIXELS = np.zeros((2, 3, 3), np.uint8)


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda s, p: _spectrova.create_lut(s, 3, encoding="sRGB"), ValueError,
         "Unknown encoding: sRGB (choose scene-linear, srgb, rec709, acescg or acescct)"),
        (lambda s, p: _spectrova.write_cube(s, p, 3, encoding="log"), ValueError,
         "Unknown encoding: log (choose scene-linear, srgb, rec709, acescg or acescct)"),
        (lambda s, p: _spectrova.create_lut(s, 3, exposure_scale=0.0), ValueError,
         "exposure_scale must be positive and finite"),
        (lambda s, p: _spectrova.write_cube(s, p, 3, domain_max=float("inf")), ValueError,
         "domain_max must be positive and finite"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, encoding="p3"), ValueError,
         "Unknown encoding: p3 (choose scene-linear, srgb, rec709, acescg or acescct)"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, bit_depth=12), ValueError,
         "bit_depth must be 8, 16 or 32"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, channels="rgba"), ValueError,
         "channels must be 'rgb' or 'bgr'"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, exposure_scale=-1.0), ValueError,
         "exposure_scale must be positive and finite"),
        (lambda s, p: _spectrova.encode_photo(_spectrova.Solver(), PIXELS), RuntimeError,
         "No calibration loaded."),
    ],
)
def test_lut_option_errors(identity_solver, tmp_path, call, exception, message):
    path = str(tmp_path / "x.cube")
    with pytest.raises(exception) as error:
        call(identity_solver, path)
    assert type(error.value) is exception and str(error.value) == message


def test_lut_options_are_keyword_only(identity_solver, tmp_path):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _spectrova.create_lut(identity_solver, 3, "srgb")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _spectrova.write_cube(identity_solver, str(tmp_path / "x.cube"), 3, "t", "srgb")


def test_wider_domain_is_written_and_reaches_beyond_one(identity_solver, tmp_path):
    path = tmp_path / "wide.cube"
    _spectrova.write_cube(identity_solver, str(path), 3, "", domain_max=4.0)
    lines = path.read_text().splitlines()
    assert lines[:3] == ["LUT_3D_SIZE 3", "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 4 4 4"]
    assert lines[-1] == "4.000001 4.000001 4.000001"
