"""Raw calibrations inside RawTherapee, white balance as shot: the ICC and the
DCP it loads as its input profile give the chart its reference colours."""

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

GAINS = np.array([2.0, 1.0, 1.6])  # the camera's raw gains relative to green
XYZ_A = np.array([1.09850, 1.0, 0.35585])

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
              "Acme Shooter 5", make="Acme", as_shot_neutral=1 / GAINS,
              color_matrix=np.diag(1 / (GAINS * XYZ_A)))
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in ("calibrate", folder / "chart.dng", "-o", folder / "c.yml",
                                      "--icc", folder / "c.icc", "--dcp", folder / "c.dcp")],
                    out=out, err=err)
    assert code == 0, err.getvalue()
    return folder


@pytest.mark.parametrize("profile", ["c.icc", "c.dcp"])
def test_rawtherapee_gives_the_chart_its_reference_colours(calibrated, profile):
    (calibrated / "p.pp3").write_text(PROCESSING.format(profile=f"file:{calibrated / profile}"))
    output = calibrated / f"{profile}.tif"
    # -O also writes RawTherapee's record of the processing beside the output.
    subprocess.run(["rawtherapee-cli", "-O", str(output), "-p", str(calibrated / "p.pp3"), "-t",
                    "-Y", "-c", str(calibrated / "chart.dng")], capture_output=True, check=True,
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
