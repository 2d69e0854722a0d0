"""DNG camera profiles of raw calibrations, every tag read back by exiftool."""

import io
import json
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

pytestmark = pytest.mark.skipif(shutil.which("exiftool") is None, reason="needs exiftool")


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


def tags(path):
    """Every tag exiftool reads, the large hue-saturation map asked for by name
    (-m -b decodes it, which exiftool leaves out of a listing of all tags)."""
    read = {}
    for names in ([], ["-ProfileHueSatMapData1"]):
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
