import locale
import pathlib
import subprocess

import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
HAND_HELD = DATA / "photos" / "chart-hand-held.jpg"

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


def _saved(solver, folder):
    """The calibration file a solver writes, as text."""
    path = folder / f"{len(list(folder.iterdir()))}.yml"
    solver.save(str(path))
    return path.read_text()


@pytest.fixture(scope="session")
def hand_held_calibration(tmp_path_factory):
    """spectrova.calibrate of the real hand-held chart photograph by path, named
    "chart", censored patches fitted: made once for the session, for tests that
    only read it. Its solver must leave the session as it came."""
    import spectrova

    made = spectrova.calibrate([HAND_HELD], names=["chart"], censored=True)
    folder = tmp_path_factory.mktemp("hand-held-calibration")
    before = _saved(made.solver, folder)
    yield made
    assert _saved(made.solver, folder) == before, "a test changed the shared calibration"


@pytest.fixture(scope="session")
def hand_held_solver(tmp_path_factory):
    """hand_held_solver(model): a Solver fitted with that model to the records
    detect finds in the real hand-held photograph as read_photo reads it
    (exposure 1), fitted once per model for the session, for tests that only
    read it. Each must leave the session as it came."""
    import _spectrova
    from spectrova.photos import read_photo

    records = _spectrova.detect(read_photo(HAND_HELD).pixels, 1.0)
    folder = tmp_path_factory.mktemp("hand-held-solvers")
    fitted = {}

    def solver(model):
        if model not in fitted:
            made = _spectrova.Solver()
            made.solve(records, verbose=False, model=model)
            fitted[model] = (made, _saved(made, folder))
        return fitted[model][0]

    yield solver
    for model, (made, before) in fitted.items():
        assert _saved(made, folder) == before, f"a test changed the shared {model} solver"
