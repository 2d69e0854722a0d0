"""The root-polynomial fit on photographs: its free tone curve finds the power
of gamma-encoded raw data as an exact linearisation would give it, and the
fits of the real photographs end inside the curve's range, both stages
converged, rather than against a limit."""

import pathlib
import re
import sys

import cv2
import numpy as np
import pytest

import _spectrova

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import spectral  # noqa: E402

PHOTOS = sorted((ROOT / "tests" / "data" / "photos").glob("*.jpg"))


def fitted_curve(records, tmp_path):
    """The fitted (g1, g2, w) and the report's terminations."""
    solver = _spectrova.Solver()
    solver.solve(records, verbose=False, model="root-polynomial")
    solver.save(str(tmp_path / "fit.yml"))
    storage = cv2.FileStorage(str(tmp_path / "fit.yml"), cv2.FileStorage_READ)
    node = storage.getNode("tone_curve")
    curve = [node.at(i).real() for i in range(node.size())]
    return curve, re.findall(r"^Termination:\s+(\S+)", solver.get_fit_report(), re.MULTILINE)


@pytest.mark.parametrize("kind, power", [("raw", 1.0), ("raw-gamma", spectral.RAW_GAMMA)])
@pytest.mark.parametrize("camera", spectral.BUILT_IN_CAMERAS)
def test_free_curve_finds_the_power_of_raw_data(tmp_path, camera, kind, power):
    case = spectral.make_case(camera, "D65", kind)
    records = _spectrova.detect(spectral.render_chart(case.chart_rgb),
                                reference_lab=case.chart_lab.tolist())
    (g1, g2, w), _ = fitted_curve(records, tmp_path)
    x = np.linspace(0.05, 0.9, 18)
    curve = w * x**g1 + (1 - w) * x**g2
    # 8-bit levels leave the deepest shadows a few per cent off in ratio, not more in value.
    np.testing.assert_allclose(curve / curve[-1], (x / x[-1]) ** power, rtol=0.03, atol=0.002)


@pytest.mark.parametrize("photo", PHOTOS, ids=lambda p: p.name)
def test_real_photographs_fit_inside_the_curves_range(tmp_path, photo):
    (g1, g2, w), terminations = fitted_curve(_spectrova.detect(cv2.imread(str(photo))), tmp_path)
    assert terminations == ["CONVERGENCE", "CONVERGENCE"]  # the final stage, then the first
    assert 0.3 < min(g1, g2) and max(g1, g2) < 10
    assert 0.05 < w < 0.95
