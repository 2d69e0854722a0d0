"""Raw calibrations inside RawTherapee, white balance as shot: the ICC, the DCP
and the dual-illuminant DCP (under each of its lights) it loads as its input
profile give the chart its reference colours."""

import io
import shutil
import subprocess

import colour
import cv2
import numpy as np
import pytest

import _spectrova
from rendering import render_chart, write_dng
from spectrova import cli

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

pytestmark = pytest.mark.skipif(shutil.which("rawtherapee-cli") is None,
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


# The dual-illuminant profile under each of its lights: each set is right only
# under its own.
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
    records = _spectrova.detect(cv2.imread(str(output), cv2.IMREAD_UNCHANGED))
    assert len(records) >= 20
    srgb = np.array([record.mean for record in records])
    lab = _spectrova.linear_srgb_to_lab(colour.cctf_decoding(srgb, function="sRGB"))
    differences = [_spectrova.delta_e_2000(got, record.reference_lab)[0]
                   for got, record in zip(lab, records)]
    assert np.mean(differences) < 1.0
