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
import spectrova

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import spectral  # noqa: E402
from rendering import render_chart  # noqa: E402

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


# held: the rows whose plain least squares sum below 0.01 (the grey response
# would fall: the Foveon sensor's green row under D65), solved with their sum
# held at 0.01.
@pytest.mark.parametrize("camera, illuminant, held", [
    ("Nikon 5100 (NPL)", "D65", []),
    ("Nikon 5100 (NPL)", "A", []),
    ("Sigma SDMerill (NPL)", "A", []),
    ("Sigma SDMerill (NPL)", "D65", [1]),
])
def test_linear_matrix_is_least_squares_in_linear_srgb(camera, illuminant, held):
    # Linear camera values: the matrix ends as the least-squares root-polynomial
    # matrix from the records to their references in linear sRGB, each row's
    # sum at least 0.01.
    case = spectral.make_case(camera, illuminant, "raw")
    records = _spectrova.detect(spectral.render_chart(case.chart_rgb, bit_depth=16),
                                reference_lab=case.chart_lab.tolist())
    solver = _spectrova.Solver()
    solver.solve(records, verbose=False, model="root-polynomial", linear=True)
    rgb = np.maximum(np.array([r.mean for r in records]), 0.0)
    r, g, b = rgb.T
    terms = np.stack([r, g, b, np.sqrt(r * g), np.sqrt(g * b), np.sqrt(r * b)], axis=1)
    target = _spectrova.lab_to_linear_srgb(np.array([r.reference_lab for r in records]))
    expected = np.linalg.lstsq(terms, target, rcond=None)[0].T
    assert list(np.flatnonzero(expected.sum(axis=1) < 0.01)) == held
    for row in held:  # Lagrange: minimise |terms m - t|^2 with sum(m) = 0.01
        system = np.block([[terms.T @ terms, np.ones((6, 1))], [np.ones((1, 6)), 0.0]])
        rhs = np.append(terms.T @ target[:, row], 0.01)
        expected[row] = np.linalg.solve(system, rhs)[:6]
    fitted = solver.get_parameters()["rp_matrix"]
    np.testing.assert_allclose(fitted, expected, rtol=1e-6, atol=1e-6 * np.abs(expected).max())
    np.testing.assert_allclose(fitted.sum(axis=1)[held], 0.01, atol=1e-6)


@pytest.mark.parametrize("photo", PHOTOS, ids=lambda p: p.name)
def test_real_photographs_fit_inside_the_curves_range(tmp_path, photo):
    (g1, g2, w), terminations = fitted_curve(_spectrova.detect(cv2.imread(str(photo))), tmp_path)
    assert terminations == ["CONVERGENCE", "CONVERGENCE"]  # the final stage, then the first
    assert 0.3 < min(g1, g2) and max(g1, g2) < 10
    assert 0.05 < w < 0.95


def _file_blocks(path, names):
    """Each named key of a calibration file as OpenCV's own reader gives it."""
    storage = cv2.FileStorage(str(path), cv2.FileStorage_READ)
    blocks = {}
    for name in names:
        node = storage.getNode(name)
        blocks[name] = (node.mat() if node.isMap()
                        else np.array([node.at(i).real() for i in range(node.size())]))
    return blocks


def _predict(parameters, rgb):
    """Each model's formula, inside its fitted domain, from its named blocks alone."""
    if "rp_matrix" in parameters:
        g1, g2, w = parameters["tone_curve"]
        t = w * rgb**g1 + (1 - w) * rgb**g2
        r, g, b = t.T
        terms = np.stack([r, g, b, np.sqrt(r * g), np.sqrt(g * b), np.sqrt(r * b)], axis=1)
        return terms @ parameters["rp_matrix"].T
    log = np.log(rgb + 1e-6)
    p = parameters["luma_params"]
    curved = np.exp(p[0] + p[1] * log + p[2] * log**2 + p[3] * log**3)
    return curved @ parameters["color_matrix"].T


@pytest.mark.parametrize("model, shapes, refused", [
    ("log-cubic", {"luma_params": (4,), "color_matrix": (3, 3), "tone_curve_domain": (2,)}, None),
    ("root-polynomial", {"tone_curve": (3,), "tone_curve_domain": (2,), "rp_matrix": (3, 6)},
     ("The root-polynomial model has no luma_params.",
      "The root-polynomial model has no color_matrix.")),
])
def test_every_model_is_readable_by_name(tmp_path, model, shapes, refused):
    """get_parameters names every block of either model with the file's keys and
    shapes, holds what the file holds, and is enough to recompute infer."""
    records = _spectrova.detect(render_chart())
    solver = _spectrova.Solver()
    solver.solve(records, verbose=False, model=model)
    parameters = solver.get_parameters()
    assert {name: block.shape for name, block in parameters.items()} == shapes
    assert all(block.dtype == np.float64 for block in parameters.values())

    solver.save(str(tmp_path / "fit.yml"))
    on_file = _file_blocks(tmp_path / "fit.yml", shapes)
    for name in shapes:
        np.testing.assert_array_equal(parameters[name], on_file[name].reshape(shapes[name]))

    lo, hi = parameters["tone_curve_domain"]
    rgb = np.linspace(lo, hi, 7)[:, None] * np.array([[1.0, 0.8, 0.6]]) + lo * 0.4
    rgb = np.clip(rgb, lo, hi)
    inferred = solver.infer(np.ascontiguousarray(rgb[None, :, :]))[0]
    np.testing.assert_allclose(_predict(parameters, rgb), inferred, rtol=1e-12, atol=1e-15)

    if refused is not None:
        for call, message in zip((solver.get_luma_params, solver.get_ccm), refused):
            with pytest.raises(RuntimeError) as error:
                call()
            assert str(error.value) == message


def test_get_parameters_without_a_calibration():
    with pytest.raises(RuntimeError) as error:
        _spectrova.Solver().get_parameters()
    assert str(error.value) == "No calibration loaded."


@pytest.mark.parametrize("illuminant", ["D65", "FL2", "D50"])
def test_raw_like_foveon_charts_give_a_calibration_that_loads(tmp_path, illuminant):
    # Camera RGB without white balance: the Foveon sensor's camera grey (x, x,
    # x) is a strong colour no patch is near, and under FL2 its fitted green
    # once fell along that ramp; calibrate made it usable and load refused it.
    case = spectral.make_case("Sigma SDMerill (NPL)", illuminant, "raw-gamma")
    photo = spectral.render_chart(case.chart_rgb, size=(1600, 1200), noise=1.0, seed=3)
    made = spectrova.calibrate([photo], names=["chart"])
    assert made.usable
    assert made.leave_one_out.mean < 5.0
    made.solver.save(str(tmp_path / "fit.yml"))
    loaded = _spectrova.Solver()
    loaded.load(str(tmp_path / "fit.yml"))
    grey = loaded.infer(np.linspace(0.0, 1.0, 256)[None, :, None].repeat(3, axis=2))[0]
    assert np.all(np.diff(grey, axis=0) > 0)
