"""The spectral bench's renderer: its colorimetry agrees with the chart's
published references, its JPEG-like pipeline is white-balanced, and the
detector reads back the values it drew."""

import pathlib
import sys

import numpy as np
import pytest

import _spectrova
from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import delta_e_2000

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import spectral  # noqa: E402


def test_chart_under_d50_matches_the_reference_table():
    # Different measurements of different charts: about 1 ΔE apart, not more.
    lab = spectral.lab_d50(spectral.chart_reflectances(), "D50")
    delta, _ = delta_e_2000(np.array(REFERENCE_LAB), lab)
    assert delta.mean() < 1.5
    assert delta.max() < 2.5


@pytest.mark.parametrize("camera", spectral.CAMERAS)
@pytest.mark.parametrize("illuminant", spectral.ILLUMINANTS)
def test_jpeg_pipeline_keeps_neutrals_neutral(camera, illuminant):
    case = spectral.make_case(camera, illuminant, "jpeg")
    neutrals = case.chart_rgb[list(spectral.NEUTRALS)]
    assert np.ptp(neutrals, axis=1).max() <= 5 / 255
    assert np.all(np.diff(neutrals[:, 1]) < 0)  # white to black


@pytest.mark.parametrize("kind", spectral.PIPELINES)
def test_detector_reads_back_the_rendered_values(kind):
    case = spectral.make_case(spectral.CAMERAS[0], "D65", kind)
    records = _spectrova.detect(spectral.render_chart(case.chart_rgb))
    assert len(records) == 24
    means = np.array([r.mean for r in records])
    # Near 0 and 1 the detector drops the pixels beyond its thresholds, so
    # only the channels well inside are read back exactly.
    inside = (case.chart_rgb > 0.02) & (case.chart_rgb < 0.98)
    assert inside.sum() > 60
    assert np.abs(means - case.chart_rgb)[inside].max() < 0.5 / 255
