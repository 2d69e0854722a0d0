"""What the bindings of _spectrova do with their arguments and defaults, and
what they refuse. Names and signatures are held by the stub check (test_cli)."""

import importlib
import sys

import cv2
import numpy as np
import pytest

import _spectrova
from conftest import DATA, IDENTITY_CALIBRATION


def test_reimport_yields_the_same_module():
    module = sys.modules.pop("_spectrova")
    try:
        again = importlib.import_module("_spectrova")
        assert again is module
    finally:
        sys.modules["_spectrova"] = module


@pytest.fixture(scope="module")
def hand_held():
    return cv2.imread(str(DATA / "photos" / "chart-hand-held.jpg"), cv2.IMREAD_COLOR)


def _records(patches):
    return [(p.chart_index, p.pixel_count, p.mean, p.exposure) for p in patches]


def test_detect_takes_its_defaults_and_pairs_the_built_in_references(hand_held):
    default = _spectrova.detect(hand_held)
    assert _records(default) == _records(_spectrova.detect(hand_held, 1.0, 0.01, 0.99, chart=24))
    assert all(p.exposure == 1.0 for p in default)
    table = _spectrova.default_reference_lab()
    assert len(table) == 24
    assert [p.reference_lab for p in default] == [table[p.chart_index] for p in default]
    indices = [p.chart_index for p in default]
    assert indices == sorted(set(indices)) and 20 <= len(indices) <= 24

    # The exposure is recorded, the thresholds choose the pixels, and the
    # missing positions are the rest of the chart.
    assert all(p.exposure == 0.25 for p in _spectrova.detect(hand_held, 0.25))
    narrow = {p.chart_index: p.pixel_count for p in _spectrova.detect(hand_held, 1.0, 0.2, 0.8)}
    assert narrow and all(narrow[i] <= p.pixel_count for i, p in zip(indices, default)
                          if i in narrow)
    assert len(narrow) < len(default)
    patches, missing = _spectrova.detect(hand_held, with_missing=True)
    assert _records(patches) == _records(default)
    assert sorted(indices + [m.chart_index for m in missing]) == list(range(24))


def test_solve_fits_log_cubic_unless_told(hand_held, capfd):
    patches = _spectrova.detect(hand_held)
    solver = _spectrova.Solver()
    solver.solve(patches)
    assert solver.get_model() == "log-cubic"
    assert "Termination:" in capfd.readouterr().out  # verbose by default
    solver.solve(patches, verbose=False, model="root-polynomial")
    assert solver.get_model() == "root-polynomial"
    assert capfd.readouterr().out == ""
    with pytest.raises(ValueError) as error:
        solver.solve(patches, verbose=False, model="cubic")
    assert str(error.value) == 'Unknown camera model: "cubic" (known: log-cubic, root-polynomial)'


def test_writers_defaults_read_back_by_other_programs(identity_solver, tmp_path):
    import xml.etree.ElementTree as ElementTree

    from PIL import ImageCms

    _spectrova.write_icc(identity_solver, str(tmp_path / "c.icc"))
    profile = ImageCms.getOpenProfile(str(tmp_path / "c.icc"))
    assert profile.profile.version == pytest.approx(4.3)
    assert ImageCms.getProfileDescription(profile).strip() == "spectrova"
    assert ImageCms.getProfileCopyright(profile).strip() == ""

    _spectrova.write_clf(identity_solver, str(tmp_path / "c.clf"))
    process_list = ElementTree.parse(tmp_path / "c.clf").getroot()
    assert process_list.get("name") == "spectrova"
    assert process_list.find("LUT3D/Array").get("dim") == "33 33 33 3"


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


def test_records_cannot_be_changed(hand_held):
    patches, missing = _spectrova.detect(hand_held, with_missing=True)
    assert missing
    for record in (patches[0], patches[0].normality_tests, missing[0]):
        cls = type(record).__name__
        names = [n for n, v in vars(type(record)).items() if isinstance(v, property)]
        assert "chart_index" in names or "overall_passes" in names
        for name in names:
            before = getattr(record, name)
            with pytest.raises(AttributeError, match=rf"^property '.*' of '{cls}' object has "
                                                     r"no setter$"):
                setattr(record, name, before)
            assert getattr(record, name) == before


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
    assert lines[:5] == ["TITLE \"spectrova\"",
                         "# spectrova output encoding: Linear Rec.709 (sRGB)", "LUT_3D_SIZE 33",
                         "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"]
    assert len(lines) == 5 + 33**3
    _spectrova.write_cube(identity_solver, bytearray(bytes(tmp_path / "b.cube")), 2, "")
    assert (tmp_path / "b.cube").read_text().startswith(
        "# spectrova output encoding: Linear Rec.709 (sRGB)\nLUT_3D_SIZE 2\n")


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
    "Linear Rec.709 (sRGB)": (lambda colour, rgb: rgb, 1e-6),
    "sRGB - Texture": (lambda colour, rgb: colour.cctf_encoding(rgb, "sRGB"), 1e-5),
    "Camera Rec.709": (lambda colour, rgb: colour.cctf_encoding(rgb, "ITU-R BT.709"), 3e-4),
    "ACEScg": (lambda colour, rgb: colour.RGB_to_RGB(
        rgb, "sRGB", "ACEScg", chromatic_adaptation_transform="Bradford"), 1e-4),
    "ACEScct": (lambda colour, rgb: colour.models.log_encoding_ACEScct(colour.RGB_to_RGB(
        rgb, "sRGB", "ACEScg", chromatic_adaptation_transform="Bradford")), 2e-4),
}


@pytest.mark.parametrize("encoding", list(ENCODINGS))
def test_encodings_match_colour_science(identity_solver, tmp_path, encoding):

    try:
        lut = _spectrova.create_lut(identity_solver, 3, encoding=encoding, exposure_scale=0.5)
    except RuntimeError as error:
        # The ACES encodings need OpenColorIO's built-in transforms (2.1 and later).
        assert encoding.startswith("ACES")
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
    # Every cube says what its entries hold, the default scene-linear too.
    assert "# spectrova output encoding: " + encoding in lines


PIXELS = np.zeros((2, 3, 3), np.uint8)
UNKNOWN_ENCODING = ("(choose Linear Rec.709 (sRGB), sRGB - Texture, Camera Rec.709, ACEScg or "
                    "ACEScct, or an alias of one)")


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda s, p: _spectrova.create_lut(s, 3, encoding="sRGB - Display"), _spectrova.InvalidArgument,
         "Unknown encoding: sRGB - Display " + UNKNOWN_ENCODING),
        (lambda s, p: _spectrova.write_cube(s, p, 3, encoding="log"), _spectrova.InvalidArgument,
         "Unknown encoding: log " + UNKNOWN_ENCODING),
        (lambda s, p: _spectrova.create_lut(s, 3, exposure_scale=0.0), _spectrova.InvalidArgument,
         "exposure_scale must be positive and finite"),
        (lambda s, p: _spectrova.write_cube(s, p, 3, domain_max=float("inf")), _spectrova.InvalidArgument,
         "domain_max must be positive and finite"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, encoding="p3"), _spectrova.InvalidArgument,
         "Unknown encoding: p3 " + UNKNOWN_ENCODING),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, bit_depth=12), _spectrova.InvalidArgument,
         "bit_depth must be 8, 16 or 32"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, channels="rgba"), _spectrova.InvalidArgument,
         "channels must be 'rgb' or 'bgr'"),
        (lambda s, p: _spectrova.encode_photo(s, PIXELS, exposure_scale=-1.0), _spectrova.InvalidArgument,
         "exposure_scale must be positive and finite"),
        (lambda s, p: _spectrova.encode_photo(_spectrova.Solver(), PIXELS), RuntimeError,
         "No calibration loaded."),
    ],
)
def test_lut_option_errors(identity_solver, tmp_path, call, exception, message):
    path = str(tmp_path / "x.cube")
    with pytest.raises(exception) as error:
        call(identity_solver, path)
    # The library's error, and the builtin it stands for.
    assert type(error.value) is exception or type(error.value).__bases__ == (_spectrova.Error,
                                                                             exception)
    assert str(error.value) == message


def test_lut_options_are_keyword_only(identity_solver, tmp_path):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _spectrova.create_lut(identity_solver, 3, "srgb")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _spectrova.write_cube(identity_solver, str(tmp_path / "x.cube"), 3, "t", "srgb")


def test_wider_domain_is_written_and_reaches_beyond_one(identity_solver, tmp_path):
    path = tmp_path / "wide.cube"
    _spectrova.write_cube(identity_solver, str(path), 3, "", domain_max=4.0)
    lines = path.read_text().splitlines()
    assert lines[1:4] == ["LUT_3D_SIZE 3", "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 4 4 4"]
    assert lines[-1] == "4.000001 4.000001 4.000001"
