"""DNG camera profiles of raw calibrations, every tag read back by exiftool."""

import contextlib
import io
import json
import re
import shutil
import subprocess

import cv2
import numpy as np
import pytest

import _spectrova
from rendering import render_chart, write_dng
from spectrova import cli

GAINS = np.array([2.0, 1.0, 1.6])  # the camera's raw gains relative to green
XYZ_A = np.array([1.09850, 1.0, 0.35585])  # illuminant A's white
D50 = np.array([0.96422, 1.0, 0.82521])
DAYLIGHT_GAINS = np.array([1.4, 1.0, 1.9])  # the same camera's under D65
XYZ_D65 = np.array([0.95047, 1.0, 1.08883])

pytestmark = pytest.mark.skipif(shutil.which("exiftool") is None, reason="needs exiftool")


def run(*argv):
    """The command's exit code, output and errors, argparse's refusals among them."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            code = cli.main([str(a) for a in argv], out=out, err=err)
        except SystemExit as stopped:
            code = stopped.code
    return code, out.getvalue(), err.getvalue()


def tags(path):
    """Every tag exiftool reads, the large hue-saturation maps asked for by name
    (-m -b decodes them, which exiftool leaves out of a listing of all tags)."""
    read = {}
    for names in ([], ["-ProfileHueSatMapData1"], ["-ProfileHueSatMapData2"]):
        result = subprocess.run(["exiftool", "-j", "-n", "-m", "-b", *names, str(path)],
                                capture_output=True, text=True, check=True)
        read.update(json.loads(result.stdout)[0])
    return read


def numbers(text):
    return np.array([float(v) for v in str(text).split()])


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    """A raw chart under illuminant A: its raw grey is 1 / GAINS, and the file's
    colour matrix takes A's white there."""
    folder = tmp_path_factory.mktemp("dcp")
    rendered = render_chart(noise=2.0, bit_depth=16)
    raw = np.rint(rendered / GAINS[::-1]).astype(np.uint16)
    write_dng(folder / "chart.dng", raw, "Acme Shooter 5", make="Acme",
              as_shot_neutral=1 / GAINS, color_matrix=np.diag(1 / (GAINS * XYZ_A)))
    write_dng(folder / "bare.dng", raw, "Acme Shooter 5", make="Acme", as_shot_neutral=1 / GAINS)
    # The same chart under D65, and under A taken by another camera.
    write_dng(folder / "daylight.dng", np.rint(rendered / DAYLIGHT_GAINS[::-1]).astype(np.uint16),
              "Acme Shooter 5", make="Acme", as_shot_neutral=1 / DAYLIGHT_GAINS,
              color_matrix=np.diag(1 / (DAYLIGHT_GAINS * XYZ_D65)))
    write_dng(folder / "other.dng", raw, "Zenith Shooter 7", make="Zenith", as_shot_neutral=1 / GAINS,
              color_matrix=np.diag(1 / (GAINS * XYZ_A)))
    cv2.imwrite(str(folder / "chart.png"), render_chart(noise=2.0))
    return folder


@pytest.mark.parametrize("photo, options, model, illuminant", [
    ("chart.dng", [], "Acme Shooter 5", 17),  # the chart light's temperature: A
    ("bare.dng", ["--camera-model", "Acme Shooter 5 Mark II"], "Acme Shooter 5 Mark II", 21),
])
def test_every_tag_of_the_profile_reads_back(tmp_path, chart, photo, options, model, illuminant):
    code, out, err = run("calibrate", chart / photo, "-o", tmp_path / "c.yml", "--dcp",
                         tmp_path / "c.dcp", "--title", "my profile", "--copyright",
                         "(c) 2026 Ada", *options)
    assert code == 0, err
    read = tags(tmp_path / "c.dcp")
    assert read["UniqueCameraModel"] == model
    assert read["ProfileName"] == "my profile"
    assert read["ProfileCopyright"] == "(c) 2026 Ada"
    assert read["CalibrationIlluminant1"] == illuminant
    assert read["ProfileEmbedPolicy"] == 0
    assert read["ProfileHueSatMapEncoding"] == 0
    assert "ProfileToneCurve" not in read
    # How much the calibration brightens a grey, which ForwardMatrix1 takes
    # to Y = its camera value.
    solver = _spectrova.Solver()
    solver.load(str(tmp_path / "c.yml"))
    grey = solver.infer(np.full((1, 1, 3), 0.5))[0, 0]
    luminance = np.dot([0.2126, 0.7152, 0.0722], grey)
    assert read["BaselineExposureOffset"] == pytest.approx(np.log2(luminance / 0.5), abs=2e-4)
    assert numbers(read["ProfileHueSatMapDims"]).tolist() == [90, 30, 1]
    hue_sat = numbers(read["ProfileHueSatMapData1"]).reshape(90, 30, 3)
    # Greys are left as the matrix makes them.
    np.testing.assert_allclose(hue_sat[:, 0], np.tile([0.0, 1.0, 1.0], (90, 1)), atol=0.01)
    forward = numbers(read["ForwardMatrix1"]).reshape(3, 3)
    np.testing.assert_allclose(forward @ np.ones(3), D50, atol=2e-4)
    # The colour matrix takes the illuminant's white to the raw grey.
    white = XYZ_A if illuminant == 17 else np.array([0.95047, 1.0, 1.08883])
    neutral = numbers(read["ColorMatrix1"]).reshape(3, 3) @ white
    np.testing.assert_allclose(neutral / neutral[1], 1 / GAINS, rtol=0.01)


def test_a_profile_needs_raw_photographs(tmp_path):
    cv2.imwrite(str(tmp_path / "chart.png"), render_chart(noise=2.0))
    code, out, err = run("calibrate", tmp_path / "chart.png", "-o", tmp_path / "c.yml",
                         "--dcp", tmp_path / "c.dcp")
    assert code == cli.EXIT_USAGE
    assert err == "spectrova: error: --dcp needs camera raw photographs\n"
    assert not (tmp_path / "c.dcp").exists()


@pytest.mark.parametrize("balance, model, message", [
    (None, "Acme", "A DNG camera profile needs a calibration of raw files."),
    (("as-shot", (2.0, 1.0, 1.6)), "", "A DNG camera profile needs the camera's unique model "
     "name."),
])
def test_write_dcp_refuses_what_makes_no_profile(tmp_path, identity_solver, balance, model,
                                                 message):
    if balance:
        identity_solver.set_white_balance(*balance)
    with pytest.raises(ValueError) as raised:
        _spectrova.write_dcp(identity_solver, str(tmp_path / "c.dcp"), unique_camera_model=model)
    assert str(raised.value) == message


@pytest.mark.parametrize("photo, second, gains", [
    ("daylight.dng", "chart.dng", DAYLIGHT_GAINS),
    ("chart.dng", "daylight.dng", GAINS),
])
def test_a_dual_illuminant_profile_holds_each_light(tmp_path, chart, photo, second, gains):
    code, out, err = run("calibrate", chart / photo, "-o", tmp_path / "c.yml", "--dcp",
                         tmp_path / "c.dcp", "--dual-illuminant", chart / second)
    assert code == 0, err
    assert f"second light (--dual-illuminant):\n\nphoto 1: {chart / second} " in out
    read = tags(tmp_path / "c.dcp")
    # A, the lower temperature, first whichever light the photographs are in.
    assert (read["CalibrationIlluminant1"], read["CalibrationIlluminant2"]) == (17, 21)
    assert numbers(read["ProfileHueSatMapDims"]).tolist() == [90, 30, 1]
    for light, white, light_gains in ((1, XYZ_A, GAINS), (2, XYZ_D65, DAYLIGHT_GAINS)):
        forward = numbers(read[f"ForwardMatrix{light}"]).reshape(3, 3)
        np.testing.assert_allclose(forward @ np.ones(3), D50, atol=2e-4)
        neutral = numbers(read[f"ColorMatrix{light}"]).reshape(3, 3) @ white
        np.testing.assert_allclose(neutral / neutral[1], 1 / light_gains, rtol=0.01)
        hue_sat = numbers(read[f"ProfileHueSatMapData{light}"]).reshape(90, 30, 3)
        np.testing.assert_allclose(hue_sat[:, 0], np.tile([0.0, 1.0, 1.0], (90, 1)), atol=0.01)
    # The calibration file is the photographs' own, balanced by their light.
    solver = _spectrova.Solver()
    solver.load(str(tmp_path / "c.yml"))
    rule, multipliers = solver.get_white_balance()
    np.testing.assert_allclose(multipliers, gains, rtol=0.01)


# Each refusal's last line; <K> stands for a temperature.
@pytest.mark.parametrize("photo, options, message", [
    ("chart.dng", ["--dual-illuminant", "daylight.dng"],
     "spectrova: error: --dual-illuminant goes with --dcp"),
    ("chart.dng", ["--dcp", "c.dcp", "--dual-illuminant"],
     "spectrova calibrate: error: argument --dual-illuminant: expected one argument"),
    ("chart.dng", ["--dcp", "c.dcp", "--dual-illuminant", "chart.dng"],
     "spectrova: error: --dual-illuminant {chart}/chart.dng: A dual-illuminant profile needs two "
     "lights nearest different standard illuminants (A, D50, D55, D65, D75); both are nearest A "
     "(<K> K and <K> K)."),
    ("chart.dng", ["--dcp", "c.dcp", "--dual-illuminant", "chart.png"],
     "spectrova: error: --dual-illuminant {chart}/chart.png: not a camera raw photograph, which "
     "--dcp needs"),
    ("chart.png", ["--dcp", "c.dcp", "--dual-illuminant", "chart.dng"],
     "spectrova: error: --dcp needs camera raw photographs"),
    ("daylight.dng", ["--dcp", "c.dcp", "--dual-illuminant", "other.dng"],
     "spectrova: error: --dual-illuminant {chart}/other.dng: taken by the Zenith Shooter 7, the "
     "photographs by the Acme Shooter 5; a profile describes one camera"),
    ("daylight.dng", ["--dcp", "c.dcp", "--dual-illuminant", "bare.dng"],
     "spectrova: error: --dual-illuminant: {chart}/bare.dng records no colour matrix, by which "
     "the light it was shot in is told"),
])
def test_what_makes_no_dual_illuminant_profile_is_refused(tmp_path, chart, photo, options,
                                                         message):
    named = {"c.dcp": tmp_path / "c.dcp"}
    code, out, err = run("calibrate", chart / photo, "-o", tmp_path / "c.yml",
                         *[named.get(o, chart / o if "." in o else o) for o in options])
    assert code == cli.EXIT_USAGE
    pattern = re.escape(message.format(chart=chart)).replace("<K>", r"\d+")
    assert re.fullmatch(pattern, err.splitlines()[-1]), err
    assert list(tmp_path.iterdir()) == []  # nothing written


@pytest.mark.parametrize("first, second, message", [
    (6400.0, 2900.0, None),
    (5000.0, 5600.0, None),  # D50 and D55
    (6400.0, 6600.0, "A dual-illuminant profile needs two lights nearest different standard "
     "illuminants (A, D50, D55, D65, D75); both are nearest D65 (6400 K and 6600 K)."),
    (float("nan"), 2900.0, "white_cct must be a finite temperature above 0."),
    (6400.0, 0.0, "second_light.white_cct must be a finite temperature above 0."),
])
def test_check_dcp_lights(first, second, message):
    if message is None:
        _spectrova.check_dcp_lights(first, second)
        return
    with pytest.raises(ValueError) as raised:
        _spectrova.check_dcp_lights(first, second)
    assert str(raised.value) == message
