"""Whether the command can be trusted: it refuses bad command lines before any
work, refuses untrustworthy calibrations with exit code 7 and a reason naming
the photograph, predicts its own error by leave-one-out, and lets good
photographs through."""

import io
import pathlib
import re

import cv2
import numpy as np
import pytest

import _spectrova
import spectrova
from rendering import render_chart
from spectrova import cli
from spectrova.chart import is_neutral
from spectrova.report import TITLE_HEIGHT, annotated_photo, photo_view, render_report

PHOTOS = pathlib.Path(__file__).resolve().parents[1] / "data" / "photos"
GOOD_REAL = ["chart-hand-held.jpg", "chart-on-sheet-rotated.jpg", "chart-mini-on-sheet-rotated.jpg"]


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


def _reversed_greys(image):
    """The chart with each grey patch's sampled area painted in its mirror
    grey's measured colour: white where black should be."""
    greys = [p for p in _spectrova.detect(image) if is_neutral(p.reference_lab)]
    painted = image.copy()
    for patch in greys:
        mirror = next(g for g in greys if g.chart_index == 41 - patch.chart_index)
        colour = tuple(float(v) * 255 for v in mirror.mean[::-1])
        cv2.fillConvexPoly(painted, np.round(np.array(patch.corners)).astype(np.int32), colour)
    return painted


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    folder = tmp_path_factory.mktemp("verdict")
    good = render_chart()
    made = {
        "good": good,
        "gain20": render_chart(exposure=20),  # 8 patches left, one grey
        "gain40": render_chart(exposure=40),  # 3 patches left
        "grey": cv2.cvtColor(cv2.cvtColor(good, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR),
        "rgb": good[..., ::-1],
        "reversed": _reversed_greys(good),
        "dark": render_chart(exposure=0.5, reference_exposure=0.75, seed=2),
        "bright": render_chart(exposure=1.0, reference_exposure=0.75, seed=3),
    }
    paths = {}
    for name, image in made.items():
        paths[name] = folder / f"{name}.png"
        cv2.imwrite(str(paths[name]), image)
    paths["overexposed"] = PHOTOS / "chart-overexposed.jpg"
    paths["folder"] = folder
    return paths


UNTRUSTWORTHY = [
    ("gain20", [], ["{gain20}: only 1 grey patch measured; the white balance needs at least 2"]),
    ("grey", [], ["{grey}: not a colour photograph: its patches' channels differ by # of their "
                  "value, colour ones by 0.1 or more"]),
    ("rgb", [], ["{rgb}: the measured hues match the chart's only with red and blue swapped"]),
    ("reversed", [], ["{reversed}: the grey patches do not get darker from white to black"]),
    ("dark bright", ["--exposure", "1.0", "0.5"],
     ["{bright}: after exposure normalisation its greys come out # times as bright as those "
      "of {dark}"]),
    ("dark bright", [], ["{bright}: after exposure normalisation its greys come out # times"]),
    ("overexposed", [], ["{overexposed}: the leave-one-out mean error is # dE2000, above 5"]),
]


@pytest.mark.parametrize("names, options, messages", UNTRUSTWORTHY)
def test_untrustworthy_calibrations_are_refused(photos, tmp_path, names, options, messages):
    inputs = [photos[n] for n in names.split()]
    names = {k: str(v) for k, v in photos.items()}
    code, out, err = run("calibrate", *inputs, *options, "-o", tmp_path / "c.yml", "--report",
                         tmp_path / "r.png")
    assert code == cli.EXIT_UNTRUSTWORTHY
    for message in messages:  # '#' stands for a measured figure
        pattern = re.escape(f"spectrova: warning: {message.format(**names)}")
        assert re.search(pattern.replace("\\#", r"[0-9.]+"), err), err
    assert err.rstrip().endswith("spectrova: error: calibration not trustworthy: nothing written "
                                 "(--force writes it anyway)")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("force", [[], ["--force"]])
def test_a_calibration_load_would_refuse_is_never_written(photos, tmp_path, force):
    # The log-cubic curve of the over-exposed chart turns down below its
    # darkest grey: Solver.load refuses such a file, so nothing is written.
    code, out, err = run("calibrate", photos["overexposed"], "--model", "log-cubic", *force,
                         "-o", tmp_path / "c.yml", "--report", tmp_path / "r.png")
    assert code == cli.EXIT_UNTRUSTWORTHY
    assert err.rstrip().endswith("spectrova: error: calibration not trustworthy: the fitted "
                                 "calibration cannot be used: its response to grey is not "
                                 "increasing.")
    assert list(tmp_path.iterdir()) == []


def test_force_writes_an_untrustworthy_calibration_and_keeps_the_warnings(photos, tmp_path):
    code, out, err = run("calibrate", photos["reversed"], "-o", tmp_path / "c.yml", "--report",
                         tmp_path / "r.png", "--force")
    assert code == cli.EXIT_OK
    assert f"spectrova: warning: {photos['reversed']}: the grey patches do not get darker" in err
    assert "verdict: NOT trustworthy, written with --force" in out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.solver.log", "c.yml", "r.png"]


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["{good}", "--exposure", "-1"], "argument --exposure: must be a finite positive number, "
                                         "not '-1'"),
        (["{good}", "--exposure", "0"], "not '0'"),
        (["{good}", "--exposure", "nan"], "not 'nan'"),
        (["{good}", "--exposure", "inf"], "not 'inf'"),
        (["{good}", "--exposure", "one"], "not 'one'"),
        (["{good}", "--cube-domain", "0"], "argument --cube-domain: must be a finite positive "
                                           "number, not '0'"),
    ],
)
def test_exposures_and_the_cube_domain_must_be_finite_and_positive(photos, tmp_path, capsys, arguments, message):
    argv = [a.format(**{k: str(v) for k, v in photos.items()}) for a in arguments]
    with pytest.raises(SystemExit) as exit_:
        run("calibrate", *argv, "-o", tmp_path / "c.yml")
    assert exit_.value.code == cli.EXIT_USAGE
    assert message in capsys.readouterr().err
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "arguments, code, message",
    [
        (["-o", "{tmp}/x.yml", "--cube", "{tmp}/x.yml"], cli.EXIT_USAGE,
         "-o and --cube name the same file {tmp}/x.yml"),
        (["-o", "{tmp}/x.yml", "--report", "{tmp}/x.yml.png", "--cube", "{tmp}/x.yml.png"],
         cli.EXIT_USAGE, "--cube and --report name the same file {tmp}/x.yml.png"),
        (["-o", "{tmp}/x.yml", "--cube", "{tmp}/x.solver.log"], cli.EXIT_USAGE,
         "the solver log and --cube name the same file {tmp}/x.solver.log"),
        (["-o", "{good}"], cli.EXIT_USAGE, "-o {good} would overwrite the input {good}"),
        (["--report", "{good}"], cli.EXIT_USAGE,
         "--report {good} would overwrite the input {good}"),
        (["--report", "{tmp}/report"], cli.EXIT_USAGE,
         "--report {tmp}/report: not a kind of picture that can be written; name it .png, .jpg "
         "or .tif"),
        (["--report", "{tmp}/report.xyz"], cli.EXIT_USAGE,
         "--report {tmp}/report.xyz: not a kind of picture that can be written; name it .png, "
         ".jpg or .tif"),
        (["{folder}"], cli.EXIT_UNREADABLE, "{folder}: is a folder, not a photograph"),
        (["--icc", "{tmp}/c.icc", "--lut-size", "256"], cli.EXIT_USAGE,
         "--lut-size must be from 2 to 255 with --icc, not 256"),
        (["-o", "{tmp}/x.yml", "--clf", "{tmp}/x.yml"], cli.EXIT_USAGE,
         "-o and --clf name the same file {tmp}/x.yml"),
        (["--icc", "{good}"], cli.EXIT_USAGE, "--icc {good} would overwrite the input {good}"),
    ],
)
def test_command_lines_that_cannot_work_are_refused_before_any_work(photos, tmp_path, arguments,
                                                                    code, message):
    names = {k: str(v) for k, v in photos.items()} | {"tmp": str(tmp_path)}
    argv = [a.format(**names) for a in arguments]
    if not any(a in ("-o",) for a in argv):
        argv += ["-o", str(tmp_path / "c.yml")]
    result, out, err = run("calibrate", photos["good"], *argv)
    assert result == code
    assert err == f"spectrova: error: {message.format(**names)}\n"  # before detection
    assert list(tmp_path.iterdir()) == []


def test_a_good_photograph_gets_a_leave_one_out_summary(photos, tmp_path):
    code, out, err = run("calibrate", photos["good"], "-o", tmp_path / "c.yml")
    assert code == cli.EXIT_OK, err
    assert "warning" not in err
    loo = re.search(r"^leave-one-out all\s+24\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)$",
                    out, re.MULTILINE)
    fit = re.search(r"^as fitted all\s+24\s+([0-9.]+)", out, re.MULTILINE)
    assert loo and fit, out
    # A patch predicted by a fit that never saw it is no better than one fitted,
    # and the mean stays below the limit the leave-one-out finding names.
    assert float(fit.group(1)) <= float(loo.group(1)) < 5.0
    assert "verdict: trustworthy" in out


@pytest.mark.parametrize("model, needed", [("root-polynomial", 7), ("log-cubic", 5)])
@pytest.mark.parametrize("force", [[], ["--force"]])
def test_too_few_patches_to_fit_are_refused_even_with_force(photos, tmp_path, model, needed,
                                                            force):
    code, out, err = run("calibrate", photos["gain40"], "--model", model, "-o",
                         tmp_path / "c.yml", *force)
    assert code == cli.EXIT_UNTRUSTWORTHY
    gain40 = photos["gain40"]
    assert f"spectrova: warning: {gain40}: only 3 chart patches measured; the model needs at " \
        "least 8" in err
    assert f"spectrova: warning: {gain40}: only 1 grey patch measured; the white balance needs " \
        "at least 2" in err
    assert err.rstrip().endswith(f"spectrova: error: calibration not trustworthy: 3 patches cannot "
                                 f"determine the {model} model ({needed} or more are needed); "
                                 "nothing written")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", GOOD_REAL + ["rendered", "rendered pair"])
def test_good_photographs_are_trustworthy(name):
    if name == "rendered":
        images, exposures = [render_chart()], [1.0]
    elif name == "rendered pair":
        images = [render_chart(exposure=e, reference_exposure=0.75, seed=s)
                  for e, s in ((0.5, 2), (1.0, 3))]
        exposures = [0.5, 1.0]
    else:
        images, exposures = [cv2.imread(str(PHOTOS / name))], [1.0]
    made = spectrova.calibrate(images, exposures=exposures)
    assert [f.reason for f in made.findings] == []
    assert made.trustworthy and made.leave_one_out is not None


def test_version_has_one_source(capsys):
    with pytest.raises(SystemExit) as exit_:
        cli.main(["--version"])
    assert exit_.value.code == 0
    assert capsys.readouterr().out == f"spectrova {spectrova.__version__}\n"
    pyproject = (pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml").read_text()
    assert f'version = "{spectrova.__version__}"' in pyproject


@pytest.mark.parametrize("name, cropped", [("chart-hand-held.jpg", True),
                                           ("chart-overexposed.jpg", False)])
def test_report_crops_to_a_small_chart_and_shows_every_photograph(name, cropped):
    photo = cv2.imread(str(PHOTOS / name))
    # The same chart as two photographs.
    results = spectrova.calibrate([photo, photo]).results
    x0, y0, x1, y1 = photo_view(photo.shape, results)
    assert ((x1 - x0) * (y1 - y0) < photo.shape[0] * photo.shape[1]) == cropped
    corners = np.concatenate([r.corners for r in results])
    assert (corners.min(axis=0) >= (x0, y0)).all() and (corners.max(axis=0) <= (x1, y1)).all()

    view = annotated_photo(photo, [r for r in results if r.photo == 0])
    one = render_report([photo], [r for r in results if r.photo == 0], verdict="trustworthy")
    two = render_report([photo, photo], results, verdict="trustworthy")
    assert two.shape[0] - one.shape[0] == view.shape[0] + TITLE_HEIGHT
    assert any((two[y : y + view.shape[0]] == view).all() for y in range(one.shape[0]))
