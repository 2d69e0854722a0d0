"""Raw calibrations inside raw developers, white balance as shot: the ICC, the
DCP and the dual-illuminant DCP (under each of its lights) that RawTherapee
loads as its input profile, and the ICC that darktable reads, give the chart its
reference colours."""

import io
import shutil
import subprocess

import colour
import cv2
import numpy as np
import pytest
import tifffile

import _spectrova
from rendering import render_chart, write_dng
from spectrova import cli, photos

XYZ_A = np.array([1.09850, 1.0, 0.35585])
XYZ_D65 = np.array([0.95047, 1.0, 1.08883])
# One camera, whose colour matrix (XYZ to raw, in both its files) takes each
# light's white to its raw neutral: 1 / GAINS under A, 1 / DAYLIGHT_GAINS under
# D65 (the raw gains relative to green).
COLOR_MATRIX = np.diag(np.array([0.7, 1.0, 0.8]) / XYZ_D65)
GAINS = 1 / (COLOR_MATRIX @ XYZ_A)
DAYLIGHT_GAINS = 1 / (COLOR_MATRIX @ XYZ_D65)
# How the camera's colours differ under D65 (rows sum to 1: greys stay), so
# that each light's calibration is right only under its own light.
DAYLIGHT_MIXING = np.array([[1.15, -0.1, -0.05], [-0.1, 1.2, -0.1], [0.0, -0.15, 1.15]])

needs_rawtherapee = pytest.mark.skipif(shutil.which("rawtherapee-cli") is None,
                                       reason="needs RawTherapee")

# Every creative step left at RawTherapee's defaults but the input profile,
# its white balance as shot, the profile's own look (no tone curve).
PROCESSING = """[Color Management]
InputProfile={profile}
ToneCurve=false
ApplyLookTable=true
ApplyBaselineExposureOffset=true
ApplyHueSatMap=true
WorkingProfile=ProPhoto
OutputProfile=RTv4_sRGB

[White Balance]
Enabled=true
Setting=Camera
"""


@pytest.fixture(scope="module")
def calibrated(tmp_path_factory):
    folder = tmp_path_factory.mktemp("developers")
    rendered = render_chart(noise=2.0, bit_depth=16)
    write_dng(folder / "chart.dng", np.rint(rendered / GAINS[::-1]).astype(np.uint16),
              "Acme Shooter 5", make="Acme", as_shot_neutral=1 / GAINS, color_matrix=COLOR_MATRIX)
    daylight = rendered[:, :, ::-1] @ DAYLIGHT_MIXING.T / DAYLIGHT_GAINS
    write_dng(folder / "daylight.dng", np.rint(np.clip(daylight, 0, 65535)[:, :, ::-1]).astype(
                  np.uint16),
              "Acme Shooter 5", make="Acme", as_shot_neutral=1 / DAYLIGHT_GAINS,
              color_matrix=COLOR_MATRIX)
    for argv in (["chart.dng", "-o", "c.yml", "--icc", "c.icc", "--dcp", "c.dcp"],
                 ["daylight.dng", "-o", "dual.yml", "--dcp", "dual.dcp", "--dual-illuminant",
                  "chart.dng"]):
        out, err = io.StringIO(), io.StringIO()
        code = cli.main(["calibrate", *(str(folder / a) if "." in a else a for a in argv)],
                        out=out, err=err)
        assert code == 0, err.getvalue()
    return folder


def chart_differences(picture):
    """CIEDE2000 of each patch of the chart an sRGB picture shows against its reference."""
    records = _spectrova.detect(picture)
    assert len(records) >= 20
    srgb = np.array([record.mean for record in records])
    lab = _spectrova.linear_srgb_to_lab(colour.cctf_decoding(srgb, function="sRGB"))
    return [_spectrova.delta_e_2000(got, record.reference_lab)[0]
            for got, record in zip(lab, records)]


# The dual-illuminant profile under each of its lights: each set is right only
# under its own.
@needs_rawtherapee
@pytest.mark.parametrize("profile, photo", [("c.icc", "chart.dng"), ("c.dcp", "chart.dng"),
                                            ("dual.dcp", "chart.dng"),
                                            ("dual.dcp", "daylight.dng")])
def test_rawtherapee_gives_the_chart_its_reference_colours(calibrated, profile, photo):
    (calibrated / "p.pp3").write_text(PROCESSING.format(profile=f"file:{calibrated / profile}"))
    output = calibrated / f"{profile}.tif"
    # -O also writes RawTherapee's record of the processing beside the output.
    subprocess.run(["rawtherapee-cli", "-O", str(output), "-p", str(calibrated / "p.pp3"), "-t",
                    "-Y", "-c", str(calibrated / photo)], capture_output=True, check=True,
                   timeout=300)
    # The profile was the one used.
    assert f"InputProfile=file:{calibrated / profile}\n" in (
        calibrated / f"{profile}.tif.pp3").read_text()
    assert np.mean(chart_differences(cv2.imread(str(output), cv2.IMREAD_UNCHANGED))) < 1.0


@pytest.mark.skipif(shutil.which("darktable-cli") is None, reason="needs darktable")
def test_darktable_reads_the_icc_profile(calibrated, tmp_path):
    """darktable-cli on the chart developed white-balanced (as darktable hands
    raw values to its input profile), with the raw calibration's ICC profile
    (version 2, for darktable's perceptual intent) embedded, which darktable
    takes as the input profile, to a 16-bit sRGB TIFF."""
    code = cli.main(["calibrate", str(calibrated / "chart.dng"), "-o", str(tmp_path / "c.yml"),
                     "--icc", str(tmp_path / "c.icc"), "--icc-version", "2"],
                    out=io.StringIO(), err=io.StringIO())
    assert code == 0
    profile = (tmp_path / "c.icc").read_bytes()
    balanced = photos.read_photo(calibrated / "chart.dng").pixels[:, :, ::-1]
    tifffile.imwrite(tmp_path / "chart.tif", balanced, photometric="rgb",
                     extratags=[(34675, "B", len(profile), profile, True)])  # InterColorProfile
    subprocess.run(["darktable-cli", str(tmp_path / "chart.tif"), str(tmp_path / "out.tif"),
                    "--core", "--configdir", str(tmp_path / "darktable"), "--conf",
                    "plugins/imageio/format/tiff/bpp=16"], capture_output=True, check=True,
                   timeout=300)
    assert np.mean(chart_differences(cv2.imread(str(tmp_path / "out.tif"),
                                                cv2.IMREAD_UNCHANGED))) < 1.0
