"""The spectrova command line and package, end to end on rendered photographs."""

import ast
import copy
import importlib.util
import io
import json
import os
import pathlib
import re
import subprocess
import sys

import colour
import cv2
import numpy as np
import pytest

import _spectrova
import spectrova
from conftest import DATA
from rendering import camera_values, render_chart, spectral, write_dng
from spectrova import cli
from spectrova.report import PHOTO_WIDTH, annotated_photo, error_colour, photo_view


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


def colour_science_delta_e(solver, patches):
    """CIEDE2000 of each patch as the calibration reproduces it, measured with
    colour-science: linear sRGB to L*a*b* (D50, Bradford), exposure-normalised."""
    means = np.array([p.mean for p in patches]).reshape(1, -1, 3)
    scale = np.array([solver.get_reference_exposure() / p.exposure for p in patches])[:, None]
    d50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
    xyz = colour.RGB_to_XYZ(solver.infer(means)[0] * scale, colour.RGB_COLOURSPACES["sRGB"],
                            illuminant=d50, chromatic_adaptation_transform="Bradford")
    return colour.delta_E(np.array([p.reference_lab for p in patches]),
                          colour.XYZ_to_Lab(xyz, d50), method="CIE 2000")


def summary_mean(output, row="as fitted all"):
    match = re.search(rf"^{row}\s+\d+\s+([0-9.]+)", output, re.MULTILINE)
    assert match, output
    return float(match.group(1))


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    folder = tmp_path_factory.mktemp("photos")
    paths = {}
    for name, exposure in (("single", 1.0), ("dark", 0.5), ("bright", 1.0)):
        reference = 1.0 if name == "single" else 0.75
        seed = {"single": 1, "dark": 2, "bright": 3}[name]
        paths[name] = folder / f"{name}.png"
        cv2.imwrite(str(paths[name]), render_chart(exposure=exposure,
                                                   reference_exposure=reference, seed=seed))
    paths["blank"] = folder / "blank.png"
    cv2.imwrite(str(paths["blank"]), np.full((240, 320, 3), 120, np.uint8))
    paths["text"] = folder / "notes.jpg"
    paths["text"].write_text("not an image")
    return paths


def test_package_reexports_the_module():
    public = [n for n in dir(_spectrova) if not n.startswith("_")]
    # The package's own: the reader's error, and calibrate over paths as well as arrays.
    assert sorted(set(spectrova.__all__) - {"UnreadablePhoto"}) == sorted(public)
    for name in set(public) - {"calibrate"}:
        assert getattr(spectrova, name) is getattr(_spectrova, name)
    assert issubclass(spectrova.UnreadablePhoto, spectrova.Error)


def test_calibrate_writes_everything_and_fits_the_known_camera(photos, tmp_path):
    calibration = tmp_path / "camera.yml"
    code, out, err = run("calibrate", photos["single"], "-o", calibration,
                         "--cube", tmp_path / "camera.cube", "--lut-size", 9,
                         "--report", tmp_path / "report.png")
    assert code == 0, err
    assert "[1/1] detecting the chart in" in err
    assert summary_mean(out) < 1.0
    assert "Termination:" not in out
    assert "Termination:" in (tmp_path / "camera.solver.log").read_text()
    # The title, the encoding's comment, the header, the entries.
    assert len((tmp_path / "camera.cube").read_text().splitlines()) == 5 + 9**3
    report = cv2.imread(str(tmp_path / "report.png"))
    assert report is not None and report.shape[1] == 960

    # The saved calibration reproduces the chart as well as the printed summary says.
    solver = _spectrova.Solver()
    solver.load(str(calibration))
    patches = _spectrova.detect(cv2.imread(str(photos["single"])))
    recomputed = np.mean(colour_science_delta_e(solver, patches))
    assert recomputed < 1.0
    assert recomputed == pytest.approx(summary_mean(out), abs=0.006)
    assert not list(tmp_path.glob(".spectrova-*"))


# Run in a process of its own: this one has imported the wheels for its checks.
ONE_COPY = """
import json, pathlib, sys
from spectrova import cli
code = cli.main(sys.argv[1:])
maps = pathlib.Path("/proc/self/maps")
mapped = {line.split()[-1] for line in maps.read_text().splitlines()} if maps.exists() else set()
print(json.dumps({"code": code,
                  "modules": sorted({"cv2", "PyOpenColorIO", "colour"} & set(sys.modules)),
                  "opencv": sorted(p for p in mapped if "opencv_core" in p or "/cv2/" in p),
                  "ocio": sorted(p for p in mapped if "OpenColorIO" in p)}))
"""


def test_calibrate_holds_one_opencv_and_one_opencolorio(photos, tmp_path):
    """The report is drawn and the config built by the module's own OpenCV and
    OpenColorIO: a calibrate that writes both imports neither wheel, nor
    colour-science."""
    done = subprocess.run(
        [sys.executable, "-c", ONE_COPY, "calibrate", photos["single"], "-o", tmp_path / "c.yml",
         "--report", tmp_path / "report.png", "--ocio", tmp_path / "ocio"],
        capture_output=True, text=True, check=True)
    held = json.loads(done.stdout.splitlines()[-1])
    assert held["code"] == 0, done.stderr
    assert (tmp_path / "report.png").stat().st_size and (tmp_path / "ocio/config.ocio").exists()
    assert held["modules"] == []
    if sys.platform == "linux":
        assert len(held["opencv"]) == 1 and "libopencv_core" in held["opencv"][0]
        assert len(held["ocio"]) == 1 and "libOpenColorIO" in held["ocio"][0]


def test_two_exposures_are_fitted_together(photos, tmp_path, capfd):
    code, out, err = run("calibrate", photos["dark"], photos["bright"], "--exposure", 0.5, 1.0,
                         "-o", tmp_path / "two.yml", "-v", "--filter-normal")
    assert code == 0, err
    assert "Termination:" in capfd.readouterr().out  # -v shows the solver's report
    assert summary_mean(out) < 1.0
    assert out.count("photo ") == 2
    solver = _spectrova.Solver()
    solver.load(str(tmp_path / "two.yml"))
    # The reference exposure is the mean over the patches that were fitted.
    counts = [int(n) for n in re.findall(r"\(exposure [0-9.]+, (\d+) patches\)", out)]
    expected = (0.5 * counts[0] + 1.0 * counts[1]) / sum(counts)
    assert solver.get_reference_exposure() == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize(
    "arguments, code, message",
    [
        (["missing.png"], cli.EXIT_UNREADABLE, "missing.png: no such file"),
        (["{text}"], cli.EXIT_UNREADABLE, "notes.jpg: cannot be read as an image"),
        (["{blank}"], cli.EXIT_NO_CHART, "blank.png: no chart found"),
        (["{single}", "{single}", "--exposure", "1"], cli.EXIT_EXPOSURES,
         "--exposure gives 1 values for 2 photographs"),
        (["{single}", "--linear", "--model", "log-cubic"], cli.EXIT_USAGE,
         "The log-cubic model cannot take linear input; use root-polynomial."),
        (["{single}", "--max-pixels", "786431"], cli.EXIT_UNREADABLE,
         "single.png: is 1024 x 768 pixels, more than the limit of 786431"),
    ],
)
def test_calibrate_failures_leave_outputs_untouched(photos, tmp_path, arguments, code, message):
    calibration = tmp_path / "calibration.yml"
    calibration.write_text("previous calibration\n")
    argv = [a.format(**{k: str(v) for k, v in photos.items()}) for a in arguments]
    result, out, err = run("calibrate", *argv, "-o", calibration, "--cube", tmp_path / "c.cube")
    assert result == code
    assert "spectrova: error: " in err and message in err
    assert calibration.read_text() == "previous calibration\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["calibration.yml"]


def test_calibrate_into_a_missing_folder_fails_cleanly(photos, tmp_path):
    target = tmp_path / "no" / "c.yml"
    code, _, err = run("calibrate", photos["single"], "-o", target)
    assert code == cli.EXIT_UNWRITABLE
    assert f"spectrova: error: {tmp_path / 'no'}: cannot write into this folder" in err


def test_report_outlines_each_measured_patch_where_it_was_sampled(photos):
    photo = cv2.imread(str(photos["single"]))
    # Black left out: it must not be drawn.
    results = [r for r in spectrova.calibrate([photo]).results if r.position != 24]
    picture = annotated_photo(photo, results)
    x0, y0, x1, _ = photo_view(photo.shape, results)
    assert x1 - x0 < photo.shape[1]  # the chart covers under a quarter of the frame: cropped
    scale = PHOTO_WIDTH / (x1 - x0)

    def outlined(corner, colour):
        x, y = np.round((np.asarray(corner) - (x0, y0)) * scale).astype(int)
        window = picture[y - 1 : y + 2, x - 1 : x + 2].reshape(-1, 3)
        return any(tuple(int(v) for v in pixel) == colour for pixel in window)

    # Each outline in the colour of the patch's leave-one-out error.
    assert all(outlined(corner, error_colour(r.loo_delta_e)) for r in results
               for corner in r.corners)
    black = _spectrova.detect(photo)[-1]
    colours = {error_colour(r.loo_delta_e) for r in results}
    assert not any(outlined(corner, c) for corner in black.corners for c in colours)


@pytest.mark.parametrize(
    "calibration, log",
    [
        ("camera.yml", "camera.solver.log"),
        ("out/cam.v1.yml", "out/cam.v1.solver.log"),
        ("cam.v2.json.gz", "cam.v2.solver.log"),
        ("camera", "camera.solver.log"),
    ],
)
def test_each_calibration_has_its_own_solver_log(calibration, log):
    assert cli.solver_log_path(calibration) == pathlib.Path(log)


@pytest.fixture(scope="module")
def calibration(photos, tmp_path_factory):
    path = tmp_path_factory.mktemp("calibration") / "camera.yml"
    assert run("calibrate", photos["single"], "-o", path)[0] == 0
    return path


@pytest.mark.parametrize(
    "name, encoding, depth, dtype",
    [
        ("out.png", "srgb", 8, np.uint8),
        ("out.tif", "linear", 16, np.uint16),
        ("out.tiff", "srgb", 16, np.uint16),
    ],
)
def test_apply_writes_the_requested_format(calibration, tmp_path, name, encoding, depth, dtype):
    image = np.zeros((5, 7, 3), np.uint8)
    image[:, :, 1] = np.arange(7, dtype=np.uint8) * 40  # a green ramp, BGR
    source = tmp_path / "in.png"
    cv2.imwrite(str(source), image)
    code, out, err = run("apply", calibration, source, tmp_path / name, "--encoding", encoding,
                         "--bit-depth", depth)
    assert code == 0, err
    written = cv2.imread(str(tmp_path / name), cv2.IMREAD_UNCHANGED)
    assert written.shape == (5, 7, 3) and written.dtype == dtype

    solver = _spectrova.Solver()
    solver.load(str(calibration))
    linear = solver.infer(image[..., ::-1] / 255.0)
    expected = np.clip(linear, 0, 1)
    if encoding == "srgb":
        expected = colour.cctf_encoding(expected, function="sRGB")
    peak = 255 if depth == 8 else 65535
    np.testing.assert_array_equal(written[..., ::-1], np.round(expected * peak).astype(dtype))


@pytest.mark.parametrize(
    "arguments, code",
    [
        (["{calibration}", "{photo}", "out.gif"], cli.EXIT_USAGE),
        (["missing.yml", "{photo}", "out.png"], cli.EXIT_UNREADABLE),
        (["{photo}", "{photo}", "out.png"], cli.EXIT_UNREADABLE),
        (["{calibration}", "missing.png", "out.png"], cli.EXIT_UNREADABLE),
        (["{calibration}", "{folder}", "out.png"], cli.EXIT_UNREADABLE),
        (["{calibration}", "{photo}", "out.png", "--bit-depth", "32"], cli.EXIT_USAGE),
        (["{calibration}", "{photo}", "out.tif", "--exposure", "1e-300"], cli.EXIT_USAGE),
        (["{calibration}", "{photo}", "out.png", "--max-pixels", "76799"], cli.EXIT_UNREADABLE),
    ],
)
def test_apply_failures(calibration, photos, tmp_path, arguments, code):
    names = {"calibration": str(calibration), "photo": str(photos["blank"]),
             "folder": str(photos["blank"].parent)}
    argv = [a.format(**names) if "{" in a else str(tmp_path / a) if a.startswith("out") else a
            for a in arguments]
    result, _, err = run("apply", *argv)
    assert result == code, err
    assert not list(tmp_path.iterdir())


def srgb_texture(rgb):
    return colour.cctf_encoding(rgb, function="sRGB")


def acescct(rgb):
    """ACEScct as OpenColorIO's own ACES config (built in) encodes scene-linear sRGB."""
    import PyOpenColorIO as OCIO

    config = OCIO.Config.CreateFromBuiltinConfig("studio-config-v1.0.0_aces-v1.3_ocio-v2.1")
    encoded = np.ascontiguousarray(rgb, np.float32)
    config.getProcessor("Linear Rec.709 (sRGB)", "ACEScct").getDefaultCPUProcessor().applyRGB(
        encoded)
    return encoded


# The config honours --cube-encoding and --cube-domain: whatever its cube holds,
# its camera space reaches the reference, and any space from there, through the
# calibration. At the table's lattice points, where no interpolation is left,
# that is the calibration's own output encoded by colour-science (sRGB) or by
# OpenColorIO's built-in ACES config, to the cube's six decimals; below 0 the
# sRGB toe continues at OpenColorIO's slope, 2.5e-4 of the value off the
# standard's.
@pytest.mark.parametrize(
    "options, space, expected",
    [
        ([], "sRGB - Display", lambda rgb: srgb_texture(np.clip(rgb, 0.0, 1.0))),
        ([], "linear", lambda rgb: rgb),
        (["--cube-encoding", "srgb", "--cube-domain", 2], "sRGB", srgb_texture),
        (["--cube-encoding", "ACEScct"], "scene-linear", lambda rgb: rgb),
        (["--cube-encoding", "linear", "--cube-domain", 1.5], "acescct", acescct),
    ],
)
def test_the_ocio_config_applies_the_calibration(photos, tmp_path, options, space, expected):
    folder = tmp_path / "ocio"
    n = 9
    code, out, err = run("calibrate", photos["single"], "-o", tmp_path / "camera.yml",
                         "--ocio", folder, "--lut-size", n, *options)
    assert code == 0, err
    assert f"{folder / 'config.ocio'}" in out
    check = subprocess.run(["ociocheck", "--iconfig", str(folder / "config.ocio")],
                           capture_output=True, text=True, check=False)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "passed" in check.stdout and "WARNING" not in check.stdout + check.stderr

    solver = _spectrova.Solver()
    solver.load(str(tmp_path / "camera.yml"))
    domain = dict(zip(options[::2], options[1::2])).get("--cube-domain", 1.0)
    grid = np.arange(n) * (domain / (n - 1))
    camera = np.stack(np.meshgrid(grid, grid, grid, indexing="ij"), axis=-1).reshape(-1, 1, 3)
    applied = expected(solver.infer(camera))

    import PyOpenColorIO as OCIO

    config = OCIO.Config.CreateFromFile(str(folder / "config.ocio"))
    through_config = np.ascontiguousarray(camera, np.float32)
    config.getProcessor("camera", space).getDefaultCPUProcessor().applyRGB(through_config)
    np.testing.assert_allclose(through_config, applied, rtol=3e-4, atol=5e-5)


def grey_ramp(levels):
    """A 16-bit BGR photograph of `levels` evenly spaced greys, 64 per row."""
    values = np.round(np.linspace(0, 65535, levels)).astype(np.uint16)
    return np.repeat(values.reshape(-1, 64, 1), 3, axis=2)


def test_apply_at_16_bits_keeps_the_levels_of_a_16_bit_ramp(calibration, tmp_path):
    cv2.imwrite(str(tmp_path / "ramp.png"), grey_ramp(8192))
    code, out, err = run("apply", calibration, tmp_path / "ramp.png", tmp_path / "out.png")
    assert code == 0, err
    assert "16-bit" in out
    written = cv2.imread(str(tmp_path / "out.png"), cv2.IMREAD_UNCHANGED)
    assert written.dtype == np.uint16
    assert len(np.unique(written[..., 1])) > 4000


def test_float_output_is_the_calibration_of_the_16_bit_values(calibration, tmp_path):
    # A colour ramp whose brightest values the calibration takes above 1.
    photo = grey_ramp(4096)
    photo[..., 0] //= 3
    cv2.imwrite(str(tmp_path / "ramp.tif"), photo)
    solver = _spectrova.Solver()
    solver.load(str(calibration))
    expected = solver.infer(photo[..., ::-1] / 65535.0)
    assert expected.max() > 1.05

    for exposure, scale in ((None, 1.0), (2 * solver.get_reference_exposure(), 0.5)):
        extra = [] if exposure is None else ["--exposure", exposure]
        code, out, err = run("apply", calibration, tmp_path / "ramp.tif", tmp_path / "out.tif",
                             "--encoding", "linear", "--bit-depth", 32, *extra)
        assert code == 0, err
        written = cv2.imread(str(tmp_path / "out.tif"), cv2.IMREAD_UNCHANGED)
        assert written.dtype == np.float32
        np.testing.assert_allclose(written[..., ::-1], scale * expected, rtol=1e-6, atol=1e-7)


def test_a_raw_dng_calibrates_and_applies(tmp_path):
    rendered = render_chart(noise=2.0, bit_depth=16)
    write_dng(tmp_path / "chart.dng", rendered)
    code, out, err = run("calibrate", tmp_path / "chart.dng", "-o", tmp_path / "raw.yml")
    assert code == 0, err
    assert summary_mean(out) < 1.0
    # A raw file is linear: the calibration says it was fitted so.
    storage = cv2.FileStorage(str(tmp_path / "raw.yml"), cv2.FileStorage_READ)
    assert storage.getNode("linear").real() == 1

    code, out, err = run("apply", tmp_path / "raw.yml", tmp_path / "chart.dng",
                         tmp_path / "chart.tif")
    assert code == 0, err
    written = cv2.imread(str(tmp_path / "chart.tif"), cv2.IMREAD_UNCHANGED)
    assert written.shape == rendered.shape and written.dtype == np.uint16
    # The calibrated chart shows its reference colours: the middle of the
    # patch the detector measures as white comes out as the chart's white.
    white = _spectrova.detect(cli.read_photo(str(tmp_path / "chart.dng")))[18]
    x, y = np.round(np.multiply(white.center, rendered.shape[1::-1])).astype(int)
    middle = written[y - 3 : y + 4, x - 3 : x + 4, ::-1].reshape(-1, 3).mean(axis=0)
    reference = spectrova.colorimetry.encode_srgb(
        spectrova.colorimetry.lab_to_linear_srgb(white.reference_lab))
    np.testing.assert_allclose(middle / 65535, reference, atol=0.01)


def test_apply_does_not_import_colour_science(tmp_path, calibration_file):
    """apply, run once per photograph by scripts, starts without the most of a
    second that importing colour-science costs."""
    photo, output = tmp_path / "in.png", tmp_path / "out.png"
    cv2.imwrite(str(photo), np.full((4, 6, 3), 128, np.uint8))
    script = ("import sys; from spectrova import cli; "
              f"code = cli.main(['apply', {calibration_file()!r}, {str(photo)!r}, {str(output)!r}]); "
              "print(code, sorted(m for m in sys.modules if m.split('.')[0] == 'colour'))")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    assert result.stdout.split("\n")[-2] == "0 []"
    assert output.exists()


def test_module_entry_point_and_console_script():
    for command in ([sys.executable, "-m", "spectrova", "--help"],
                    [str(pathlib.Path(sys.executable).parent / "spectrova"), "--help"]):
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        assert result.returncode == 0, result.stderr
        assert "calibrate" in result.stdout and "exit codes" in result.stdout


def _normalised(signature):
    # The stub's parser quotes strings with ' where the module's text has ".
    return re.sub(r"\s*=\s*", " = ", signature).replace('"', "'")


def _stub_signatures():
    """name -> 'name(arguments) -> return' for every function and method of the stub."""
    origin = pathlib.Path(importlib.util.find_spec("_spectrova").origin)
    tree = ast.parse((origin.parent / "_spectrova.pyi").read_text())
    signatures = {}

    def record(node, prefix):
        arguments = ast.unparse(node.args).replace(", /", "")
        signatures[prefix + node.name] = _normalised(
            f"{node.name}({arguments}) -> {ast.unparse(node.returns)}")

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            record(node, "")
        elif isinstance(node, ast.ClassDef):
            signatures[node.name] = "class"
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and member.name != "__init__" and not any(
                    isinstance(d, ast.Name) and d.id == "property" for d in member.decorator_list
                ):
                    record(member, node.name + ".")
    return signatures


def _module_signatures():
    signatures = {}

    def record(obj, prefix):
        line = obj.__doc__.splitlines()[0]
        line = re.sub(r"self: _spectrova(_pictures)?\.\w+", "self", line)
        line = re.sub(r"_spectrova(_pictures)?\.", "", line)
        line = line.replace(", /", "")  # the stub's parser drops the marker too
        signatures[prefix + obj.__name__] = _normalised(line)

    # dir, not vars: the picture functions are _spectrova's once first asked for.
    for name in [n for n in dir(_spectrova) if not n.startswith("_")]:
        obj = getattr(_spectrova, name)
        if not callable(obj):  # the module's constants
            continue
        if isinstance(obj, type):
            signatures[name] = "class"
            for member_name, member in vars(obj).items():
                # Every class has an __init__, which refuses where no constructor is bound.
                public = not member_name.startswith("_") or member_name == "__repr__"
                if isinstance(member, staticmethod):
                    member = getattr(obj, member_name)
                if callable(member) and public:
                    record(member, name + ".")
        else:
            record(obj, "")
    return signatures


def test_stub_matches_the_module():
    stub = _stub_signatures()
    module = _module_signatures()
    assert sorted(stub) == sorted(module)
    for name, signature in module.items():
        assert stub[name] == signature, name


def _yellow_crushed_in_two_channels(folder):
    """The rendered chart with yellow's green and blue far below 0: two channels
    at a bound, which no record stands for."""
    values = camera_values()
    values[15, 1:] = -0.05
    path = folder / "crushed.png"
    cv2.imwrite(str(path), spectral.render_chart(values, noise=2.0, surround=0.05))
    return path


@pytest.mark.parametrize(
    "photo, position, reason",
    [
        # Yellow wholly black in two channels, the over-exposed chart's white
        # wholly clipped: every pixel inside counts.
        (_yellow_crushed_in_two_channels, 16, r"too dark \((\d+) of its \1 pixels at or below "
                                              r"the lower threshold of 0\.01\)"),
        ("chart-overexposed.jpg", 19, r"clipped \((\d+) of its \1 pixels at or above the "
                                      r"upper threshold\)"),
    ],
)
def test_calibrate_says_why_each_chart_position_is_not_measured(tmp_path, photo, position,
                                                                reason):
    path = photo(tmp_path) if callable(photo) else DATA / "photos" / photo
    code, out, err = run("calibrate", path, "-o", tmp_path / "c.yml", "--force")
    assert code == 0, err
    assert re.search(rf"^  position {position} not measured: {reason}$", out, re.MULTILINE), out


def test_calibrate_writes_a_cube_of_the_chosen_encoding_and_domain(photos, tmp_path):
    code, _, err = run("calibrate", photos["single"], "-o", tmp_path / "c.yml", "--cube",
                       tmp_path / "c.cube", "--lut-size", 3, "--cube-encoding", "srgb",
                       "--cube-domain", 4)
    assert code == 0, err
    lines = (tmp_path / "c.cube").read_text().splitlines()
    assert "DOMAIN_MAX 4 4 4" in lines
    assert "# spectrova output encoding: sRGB - Texture" in lines


def test_apply_help_names_every_output_format(capsys):
    with pytest.raises(SystemExit):
        cli.main(["apply", "--help"])
    text = " ".join(capsys.readouterr().out.split())
    assert "write PNG, TIFF, OpenEXR or JPEG" in text
    assert "its output file (PNG, TIFF, OpenEXR or JPEG)" in text


# Names as the command gets them from a shell: bytes that are not UTF-8 arrive
# as surrogate escapes.
NOT_UTF8 = "a\udcffb"


@pytest.fixture
def hostile(tmp_path):
    """Files a calibration must not be read from: a FIFO, a folder, a file of
    NUL bytes and an ICC profile."""
    os.mkfifo(tmp_path / "fifo.yml")
    (tmp_path / "folder.yml").mkdir()
    (tmp_path / "nul.yml").write_bytes(b"\0" * 4096)
    (tmp_path / "cal.icc").write_bytes(b"\0\0\1\0acsp" + b"\0" * 200)
    return tmp_path


@pytest.mark.parametrize(
    "arguments, code, message",
    [
        # names and text that are not UTF-8, refused before any work
        (["calibrate", NOT_UTF8 + ".png"], cli.EXIT_UNREADABLE,
         "a\\xffb.png: not UTF-8; give a UTF-8 name"),
        (["calibrate", "{photo}", "--title", NOT_UTF8], cli.EXIT_USAGE,
         "--title a\\xffb: not UTF-8; give a UTF-8 text"),
        (["calibrate", "{photo}", "-o", "{tmp}/" + NOT_UTF8 + ".yml"], cli.EXIT_UNWRITABLE,
         "-o {tmp}/a\\xffb.yml: not UTF-8; give a UTF-8 name"),
        (["calibrate", "{photo}", "--icc", "{tmp}/" + NOT_UTF8 + ".icc"], cli.EXIT_UNWRITABLE,
         "--icc {tmp}/a\\xffb.icc: not UTF-8; give a UTF-8 name"),
        (["apply", NOT_UTF8 + ".yml", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "a\\xffb.yml: not UTF-8; give a UTF-8 name"),
        (["apply", "{calibration}", "{photo}", "{tmp}/" + NOT_UTF8 + ".png"], cli.EXIT_UNWRITABLE,
         "{tmp}/a\\xffb.png: not UTF-8; give a UTF-8 name"),
        (["apply", "{calibration}", "{photo}", "-o", "{tmp}/" + NOT_UTF8], cli.EXIT_UNWRITABLE,
         "-o {tmp}/a\\xffb: not UTF-8; give a UTF-8 name"),
        # calibrations that are not one, named for what they are
        (["apply", "{tmp}/fifo.yml", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "{tmp}/fifo.yml: is a FIFO, not a calibration file"),
        (["apply", "/dev/zero", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "/dev/zero: is a character device, not a calibration file"),
        (["apply", "{tmp}/folder.yml", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "{tmp}/folder.yml: is a folder, not a calibration file"),
        (["apply", "{tmp}/nul.yml", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "{tmp}/nul.yml: holds binary data, not a calibration file (YAML, XML or JSON text, or "
         "that text gzipped)"),
        (["apply", "{tmp}/cal.icc", "{photo}", "{tmp}/o.png"], cli.EXIT_UNREADABLE,
         "{tmp}/cal.icc: not a calibration file (one is named .yml, .yaml, .xml, .json, "
         "optionally .gz)"),
        # a calibration file the format its name gives cannot take
        (["calibrate", "{photo}", "-o", "{tmp}/x.txt"], cli.EXIT_USAGE,
         "-o {tmp}/x.txt: a calibration file is named .yml, .yaml, .xml, .json, optionally .gz"),
        (["apply", "{calibration}", "{photo}", "{tmp}/o.png", "--jobs", "0"], cli.EXIT_USAGE,
         f"--jobs must be from 1 to {spectrova.MAX_THREADS}, not 0"),
    ],
)
def test_hostile_names_are_refused_before_any_work(calibration, photos, hostile, arguments, code,
                                                   message):
    before = sorted(p.name for p in hostile.iterdir())
    names = {"calibration": str(calibration), "photo": str(photos["single"]), "tmp": str(hostile)}
    result, out, err = run(*[a.format(**names) for a in arguments])
    assert (result, err) == (code, f"spectrova: error: {message.format(**names)}\n")
    assert out == "" and sorted(p.name for p in hostile.iterdir()) == before


def test_calibrate_takes_one_path_as_one_photograph(tmp_path):
    missing = tmp_path / "chart.jpg"
    with pytest.raises(spectrova.UnreadablePhoto) as raised:
        spectrova.calibrate(str(missing))
    assert str(raised.value) == f"{missing}: no such file"


@pytest.mark.parametrize("options", [["--cube", "c.cube"], ["--clf", "c.clf"]])
def test_a_lattice_larger_than_memory_is_refused_before_the_fit(photos, tmp_path, monkeypatch,
                                                                options):
    monkeypatch.setattr(cli, "memory_bytes", lambda: 2**30)  # a machine of 1 GiB
    argv = [tmp_path / a if a.startswith("c.") else a for a in options]
    code, out, err = run("calibrate", photos["single"], "-o", tmp_path / "k.yml", *argv,
                         "--lut-size", "1290")
    assert (code, out) == (cli.EXIT_USAGE, "")
    assert err == ("spectrova: error: --lut-size 1290 needs 24.0 GiB for its lattice, more than "
                   "this machine's 1.0 GiB of memory; at most 447 here\n")
    assert list(tmp_path.iterdir()) == []


def test_a_solver_copies_and_refuses_values_it_cannot_evaluate(calibration):
    solver = spectrova.Solver()
    solver.load(str(calibration))
    grey = np.full((1, 2, 3), 0.18)
    for copied in (copy.copy(solver), copy.deepcopy(solver)):
        np.testing.assert_array_equal(copied.infer(grey), solver.infer(grey))
    assert np.isfinite(solver.infer(np.full((1, 1, 3), 1e30))).all()
    with pytest.raises(spectrova.InvalidArgument) as raised:
        solver.infer(np.full((1, 1, 3), 1e300))
    assert str(raised.value) == ("A value of the image is too large for the calibration: its "
                                 "result is not finite.")


def test_ctrl_c_while_writing_leaves_every_file_as_it_was(calibration, photos, tmp_path,
                                                         monkeypatch):
    def interrupted(path, *args, **kwargs):
        pathlib.Path(path).write_bytes(b"half a picture")
        raise KeyboardInterrupt

    monkeypatch.setattr(cli, "write_picture", interrupted)
    code, out, err = run("apply", calibration, photos["single"], tmp_path / "o.png")
    assert (code, out, err) == (cli.EXIT_INTERRUPTED, "", "spectrova: error: interrupted\n")
    assert list(tmp_path.iterdir()) == []  # the staged file removed too
