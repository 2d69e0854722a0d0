import locale
import pathlib
import subprocess

import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"

IDENTITY_CALIBRATION = """%YAML:1.0
---
luma_params: [ 0., 1., 0., 0. ]
color_matrix: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]
final_error: 0.5
reference_exposure: 1.
"""

# A calibration whose output channels are easy to tell apart: it halves red,
# keeps green and doubles blue (after the 1e-6 offset of the tone curve).
SCALING_CALIBRATION = IDENTITY_CALIBRATION.replace(
    "data: [ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]",
    "data: [ 0.5, 0., 0., 0., 1., 0., 0., 0., 2. ]",
)


@pytest.fixture
def calibration_file(tmp_path):
    """Writes a calibration file and returns its path."""

    def write(text=IDENTITY_CALIBRATION, name="calibration.yml"):
        path = tmp_path / name
        path.write_text(text)
        return str(path)

    return write


@pytest.fixture
def identity_solver(calibration_file):
    import _spectrova

    solver = _spectrova.Solver()
    solver.load(calibration_file())
    return solver


@pytest.fixture
def scaling_solver(calibration_file):
    import _spectrova

    solver = _spectrova.Solver()
    solver.load(calibration_file(SCALING_CALIBRATION))
    return solver


@pytest.fixture(scope="session")
def _german_locales(tmp_path_factory):
    """A folder holding the de_DE.UTF-8 locale, made by localedef, as systems
    without it installed have none."""
    folder = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / "de_DE.UTF-8")],
                   check=False, capture_output=True)
    return folder


@pytest.fixture
def german_numbers(_german_locales, monkeypatch):
    """The C library's locale German while the test runs, as a program that
    calls setlocale has it: numbers written with a decimal comma."""
    monkeypatch.setenv("LOCPATH", str(_german_locales))
    previous = locale.setlocale(locale.LC_ALL)
    locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    assert locale.localeconv()["decimal_point"] == ","
    yield
    locale.setlocale(locale.LC_ALL, previous)
