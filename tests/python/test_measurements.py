"""The fitted patches written out as an ArgyllCMS .ti3 file, and read by colprof."""

import io
import math
import shutil
import subprocess

import cv2
import pytest

import _spectrova
import spectrova
from rendering import render_chart, write_dng
from spectrova import cli


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


def table(path):
    """(keywords, field names, rows) of a one-table CGATS file."""
    lines = path.read_text().splitlines()
    keywords = dict(line.split(None, 1) for line in lines
                    if line.split() and line.split()[0] in ("DEVICE_CLASS", "COLOR_REP",
                                                            "DESCRIPTOR", "ORIGINATOR"))
    fields = lines[lines.index("BEGIN_DATA_FORMAT") + 1].split()
    rows = lines[lines.index("BEGIN_DATA") + 1:lines.index("END_DATA")]
    return lines[0].strip(), keywords, fields, [row.split() for row in rows]


@pytest.fixture(scope="module")
def calibrated(tmp_path_factory):
    """A raw chart calibrated with --measurements: the folder, and the fit."""
    folder = tmp_path_factory.mktemp("ti3")
    write_dng(folder / "chart.dng", render_chart(noise=2.0, bit_depth=16),
              as_shot_neutral=(0.5, 1.0, 0.7))
    code, out, err = run("calibrate", folder / "chart.dng", "-o", folder / "c.yml",
                         "--measurements", folder / "chart.ti3", "--title", "my camera")
    assert code == 0, err
    made = spectrova.calibrate([spectrova.photos.read_photo(folder / "chart.dng")],
                               censored=True)
    return folder, made


def test_the_ti3_holds_every_fitted_patch_as_fitted(calibrated):
    folder, made = calibrated
    sheet, keywords, fields, rows = table(folder / "chart.ti3")
    assert sheet == "CTI3"
    assert keywords == {"DEVICE_CLASS": '"INPUT"', "COLOR_REP": '"LAB_RGB"',
                        "DESCRIPTOR": '"my camera"', "ORIGINATOR": '"spectrova"'}
    assert fields == ["SAMPLE_ID", "RGB_R", "RGB_G", "RGB_B", "LAB_L", "LAB_A", "LAB_B"]
    expected = spectrova.calibration.fitted_measurements(made)
    assert len(rows) == len(expected) >= 20
    for number, (row, (rgb, lab)) in enumerate(zip(rows, expected), start=1):
        assert row[0] == str(number)
        # White-balanced camera RGB on 0..100, as fitted.
        assert [float(v) for v in row[1:4]] == pytest.approx([100 * v for v in rgb], abs=1e-5)
        assert [float(v) for v in row[4:7]] == pytest.approx(lab, abs=1e-5)


@pytest.mark.skipif(shutil.which("colprof") is None, reason="ArgyllCMS is not installed")
def test_colprof_makes_a_profile_from_the_ti3(calibrated):
    folder, _ = calibrated
    result = subprocess.run(["colprof", "-a", "m", "-D", "from spectrova", "chart"],
                            cwd=folder, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (folder / "chart.icc").stat().st_size > 0


@pytest.mark.parametrize("patches, message", [
    ([], "No measurement to write."),
    ([((0.5, 0.5, math.nan), (50.0, 0.0, 0.0))], "A measurement holds a non-finite value."),
    ([((0.5, 0.5, 0.5), (50.0, math.inf, 0.0))], "A measurement holds a non-finite value."),
])
def test_write_ti3_refuses_what_it_cannot_write(tmp_path, patches, message):
    with pytest.raises(ValueError) as raised:
        _spectrova.write_ti3(str(tmp_path / "x.ti3"), patches)
    assert str(raised.value) == message
    assert not (tmp_path / "x.ti3").exists()


def test_a_jpeg_calibration_writes_its_encoded_values(tmp_path):
    cv2.imwrite(str(tmp_path / "chart.png"), render_chart(noise=2.0))
    code, out, err = run("calibrate", tmp_path / "chart.png", "-o", tmp_path / "c.yml",
                         "--measurements", tmp_path / "chart.ti3")
    assert code == 0, err
    _, _, _, rows = table(tmp_path / "chart.ti3")
    assert rows and all(0 <= float(v) <= 100 for row in rows for v in row[1:4])
