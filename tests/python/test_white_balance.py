"""Raw files white-balanced as raw developers do before their input profile:
developed, fitted, recorded in the calibration, applied and described."""

import io

import cv2
import numpy as np
import pytest
from PIL import ImageCms

import _spectrova
import spectrova
from rendering import render_chart, write_dng
from spectrova import cli
from spectrova.colorimetry import lab_to_linear_srgb
from spectrova.photos import AS_SHOT, FIXED, read_photo, white_balance_of

# The test camera's raw gains relative to green: a grey's raw red is 1 / 2.0
# of its green, its blue 1 / 1.6; white-balanced, the chart is the rendered one.
GAINS = (2.0, 1.0, 1.6)
GREY = 20  # chart position (from 0) of a middle grey


def raw_of(balanced_bgr, gains):
    """The raw values of a camera with these gains (red, green, blue) whose
    white-balanced values are balanced_bgr."""
    return np.rint(balanced_bgr / np.asarray(gains)[::-1]).astype(np.uint16)


def neutral(gains):
    """AsShotNeutral of a shot whose white balance is these gains."""
    return tuple(1.0 / g for g in gains)


@pytest.fixture(scope="module")
def chart16():
    return render_chart((512, 384), noise=0.0, bit_depth=16)


def flat(picture):
    """Where the picture is flat (inside patches), where demosaicing restores
    the values exactly."""
    window = np.ones((5, 5), np.uint8)
    spread = cv2.dilate(picture, window).astype(int) - cv2.erode(picture, window)
    return (spread < 64).all(axis=2)


@pytest.mark.parametrize("white_balance, recorded, multipliers", [
    (AS_SHOT, AS_SHOT, GAINS),
    (None, "", (1.0, 1.0, 1.0)),
    ((4.0, 1.0, 3.2), FIXED, (4.0, 1.0, 3.2)),  # twice too strong: bright patches clip
    ((1.0, 0.5, 0.8), FIXED, (1.0, 0.5, 0.8)),  # green below 1 stays below
])
def test_a_raw_file_is_developed_times_its_white_balance(tmp_path, chart16, white_balance,
                                                         recorded, multipliers):
    raw = raw_of(chart16, GAINS)
    write_dng(tmp_path / "chart.dng", raw, as_shot_neutral=neutral(GAINS))
    photo = read_photo(tmp_path / "chart.dng", white_balance=white_balance)
    rule, used = photo.white_balance
    assert rule == recorded
    np.testing.assert_allclose(used, multipliers, rtol=1e-5)
    # Each channel times its multiplier, clipped where the least amplified
    # channel saturates.
    expected = np.minimum(raw * np.asarray(multipliers)[::-1], 65535 * min(multipliers))
    inside = flat(chart16)
    assert inside.sum() > 10000
    difference = np.abs(photo.pixels.astype(float) - expected)[inside]
    assert np.percentile(difference, 99) <= 2


def test_a_raw_file_without_a_white_balance_is_developed_without_one(tmp_path, chart16):
    write_dng(tmp_path / "chart.dng", chart16)
    assert read_photo(tmp_path / "chart.dng").white_balance == (AS_SHOT, (1.0, 1.0, 1.0))


@pytest.mark.parametrize("white_balance", [(1.0, 1.0), (1.0, 0.0, 1.0), (1.0, float("nan"), 1.0),
                                           "daylight", 2.0])
def test_a_white_balance_no_raw_file_can_be_developed_by_is_refused(tmp_path, chart16,
                                                                    white_balance):
    write_dng(tmp_path / "chart.dng", chart16)
    with pytest.raises(ValueError) as raised:
        read_photo(tmp_path / "chart.dng", white_balance=white_balance)
    assert str(raised.value) == ("white_balance must be 'as-shot', None or three multipliers "
                                 f"above 0, not {white_balance!r}")


def test_other_photographs_are_read_as_encoded(tmp_path, chart16):
    cv2.imwrite(str(tmp_path / "chart.png"), chart16)
    for white_balance in (AS_SHOT, None, (2.0, 1.0, 2.0)):
        photo = read_photo(tmp_path / "chart.png", white_balance=white_balance)
        assert photo.white_balance is None
        np.testing.assert_array_equal(photo.pixels, chart16)


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


def white_balance_in(path):
    solver = _spectrova.Solver()
    solver.load(str(path))
    return solver.get_white_balance()


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    """A raw DNG of the chart by a camera with GAINS, shot with a white balance
    set wrong for its light, and the rendered chart."""
    folder = tmp_path_factory.mktemp("raw")
    rendered = render_chart(noise=2.0, bit_depth=16)
    write_dng(folder / "chart.dng", raw_of(rendered, GAINS), as_shot_neutral=(0.6, 1.0, 0.7))
    return folder / "chart.dng", rendered


@pytest.mark.parametrize("option, rule, multipliers, tolerance", [
    ([], AS_SHOT, (1 / 0.6, 1.0, 1 / 0.7), 1e-5),  # the shot's own, recorded from the file
    (["--white-balance", "chart"], FIXED, GAINS, 0.01),  # those that make the greys neutral
])
def test_calibrate_fits_white_balanced_raw_values_and_records_how(tmp_path, chart, option, rule,
                                                                 multipliers, tolerance):
    code, out, err = run("calibrate", chart[0], "-o", tmp_path / "raw.yml", *option)
    assert code == 0, err
    recorded, used = white_balance_in(tmp_path / "raw.yml")
    assert recorded == rule
    np.testing.assert_allclose(used, multipliers, rtol=tolerance)


def test_the_chart_white_balance_needs_a_measured_grey(tmp_path, chart):
    # Every grey's red is clipped: no neutral patch is measured in every channel.
    dark = render_chart(noise=2.0, bit_depth=16)
    dark[..., 2] = 65535
    write_dng(tmp_path / "red.dng", dark)
    with pytest.raises(spectrova.NoPatchToFit) as raised:
        spectrova.calibration.chart_white_balance(
            [read_photo(tmp_path / "red.dng", white_balance=None)])
    assert str(raised.value) == ("no neutral patch of the chart is measured in every channel: "
                                 "the chart's white balance cannot be found")


@pytest.mark.parametrize("option", [[], ["--white-balance", "chart"]])
def test_apply_develops_a_raw_file_by_the_calibration_s_white_balance(tmp_path, chart, option):
    calibration = tmp_path / "raw.yml"
    assert run("calibrate", chart[0], "-o", calibration, *option)[0] == 0
    # Another shot of the chart under the same light, its white balance set
    # otherwise.
    shot = tmp_path / "shot.dng"
    write_dng(shot, raw_of(chart[1], GAINS), as_shot_neutral=(0.45, 1.0, 0.55))
    code, out, err = run("apply", calibration, shot, tmp_path / "out.tif", "--encoding", "linear")
    assert code == 0, err
    written = cv2.imread(str(tmp_path / "out.tif"), cv2.IMREAD_UNCHANGED)
    solver = _spectrova.Solver()
    solver.load(str(calibration))
    # The calibration's rule: the shot's own multipliers, or the fixed ones.
    expected = spectrova.application.apply_calibration(
        solver, read_photo(shot, white_balance=white_balance_of(solver)), encoding="linear",
        channels="bgr")
    np.testing.assert_array_equal(written, expected)
    # With the chart's multipliers, fixed for the light, the grey comes out as
    # its reference whatever the camera was set to; with the shot's own, it
    # follows the setting.
    grey = next(r for r in _spectrova.detect(written) if r.chart_index == GREY)
    off = np.abs(np.subtract(grey.mean, lab_to_linear_srgb(grey.reference_lab))).max()
    assert off < 0.01 if option else off > 0.05, grey.mean


def test_a_calibration_without_a_white_balance_develops_raw_files_without_one(identity_solver):
    assert white_balance_of(identity_solver) is None
    identity_solver.set_white_balance("as-shot", (2.0, 1.0, 1.5))
    assert white_balance_of(identity_solver) == AS_SHOT
    identity_solver.set_white_balance("chart", (2.0, 1.0, 1.5))
    assert white_balance_of(identity_solver) == (2.0, 1.0, 1.5)


def test_the_icc_profile_of_a_raw_calibration_says_it_expects_white_balanced_input(tmp_path,
                                                                                  chart):
    png = tmp_path / "chart.png"
    cv2.imwrite(str(png), render_chart(noise=2.0))
    for photo, description in ((chart[0], "my camera (expects white-balanced camera RGB)"),
                               (png, "my camera")):
        code, out, err = run("calibrate", photo, "-o", tmp_path / "c.yml", "--icc",
                             tmp_path / "c.icc", "--title", "my camera")
        assert code == 0, err
        profile = ImageCms.getOpenProfile(str(tmp_path / "c.icc"))
        assert ImageCms.getProfileDescription(profile).strip() == description
