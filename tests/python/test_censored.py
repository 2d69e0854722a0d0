"""Patches with one channel clipped or crushed: detect's censored records, the
fit that takes them, and what calibrate and the command say of them."""

import io

import cv2
import numpy as np
import pytest

import _spectrova
import spectrova
from conftest import DATA
from rendering import camera_values, spectral
from spectrova import cli

PHOTO = DATA / "photos" / "chart-hand-held.jpg"
YELLOW, CYAN = 15, 17  # chart positions from 0


@pytest.fixture(scope="module")
def clipped_chart():
    """The rendered chart with yellow's blue and cyan's red far below 0, so that
    every pixel of them is 0 there, as a JPEG loses them, and their values."""
    values = camera_values()
    values[YELLOW, 2] = -0.05
    values[CYAN, 0] = -0.05
    return spectral.render_chart(values, noise=2.0, surround=0.05), values


def test_without_the_option_clipped_patches_stay_missing(clipped_chart):
    image, _ = clipped_chart
    records, missing = _spectrova.detect(image, with_missing=True)
    assert {m.chart_index for m in missing} == {YELLOW, CYAN}
    assert all(r.censored == (0, 0, 0) for r in records)


def test_with_it_they_are_records_with_the_bound(clipped_chart):
    image, values = clipped_chart
    plain = _spectrova.detect(image)
    records, missing = _spectrova.detect(image, with_missing=True, censored=True)
    assert missing == []
    by_position = {r.chart_index: r for r in records}
    for position, channel in ((YELLOW, 2), (CYAN, 0)):
        record = by_position[position]
        expected = [0, 0, 0]
        expected[channel] = -1
        assert record.censored == tuple(expected)
        assert record.mean[channel] == 0.0  # the bound: every pixel is 0 there
        others = [c for c in range(3) if c != channel]
        # The two good channels as measured: within half a level of the drawn value.
        np.testing.assert_allclose(np.array(record.mean)[others], values[position, others],
                                   atol=0.5 / 255)
        # A constant channel is not a normal one.
        assert not record.normality_tests.overall_passes
    # Every other record is what detect gives without the option.
    for record in plain:
        again = by_position[record.chart_index]
        assert again.censored == (0, 0, 0)
        assert again.mean == record.mean and again.pixel_count == record.pixel_count


def test_two_channels_at_a_bound_make_no_record():
    values = camera_values()
    values[YELLOW, 1:] = [1.1, -0.05]  # green clipped and blue crushed
    image = spectral.render_chart(values, noise=2.0, surround=0.05)
    _, missing = _spectrova.detect(image, with_missing=True, censored=True)
    assert [m.chart_index for m in missing] == [YELLOW]


def test_a_sixteen_bit_photograph_censors_alike(clipped_chart):
    image, _ = clipped_chart
    records = _spectrova.detect(image.astype(np.uint16) * 257, censored=True)
    censored = {r.chart_index: r.censored for r in records if any(r.censored)}
    assert censored == {YELLOW: (0, 0, -1), CYAN: (-1, 0, 0)}


def test_calibrate_fits_them_and_keeps_them_out_of_the_summaries():
    image = cv2.imread(str(PHOTO))
    made = spectrova.calibrate([image])  # the default, as the command fits
    without = spectrova.calibrate([image], censored=False)
    censored = {r.position: r.censored for r in made.results if any(r.censored)}
    # Yellow's blue and cyan's red are 0 in every pixel of this photograph.
    assert censored == {YELLOW + 1: (0, 0, -1), CYAN + 1: (-1, 0, 0)}
    assert {r.position for r in without.results} == {r.position for r in made.results} - {
        YELLOW + 1, CYAN + 1}
    measured = [r for r in made.results if not any(r.censored)]
    assert made.leave_one_out.count == made.fitted.count == len(measured)
    assert made.leave_one_out.mean == pytest.approx(
        np.mean([r.loo_delta_e for r in measured]), rel=1e-12)
    # Every censored patch still has its errors, as the calibration renders it.
    assert all(r.loo_delta_e is not None for r in made.results)


@pytest.mark.parametrize("photo, lines", [
    # Yellow's blue and cyan's red are 0 in every pixel: fitted as bounds.
    ("chart-hand-held.jpg", [
        "  position 16: blue crushed (a bound); its input is partly unknown and the summaries "
        "leave it out",
        "  position 18: red crushed (a bound); its input is partly unknown and the summaries "
        "leave it out",
    ]),
    # Four patches with a channel clipped white: named, and left out of the fit.
    ("chart-overexposed.jpg", [
        f"  position {p}: {c} clipped (a bound); left out of the fit: near the clip its other "
        "channels are rolled off too" for p, c in ((2, "red"), (6, "green"), (11, "green"),
                                                   (16, "red"))
    ]),
])
def test_the_command_names_the_censored_patches(tmp_path, photo, lines):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main(["calibrate", str(DATA / "photos" / photo), "-o", str(tmp_path / "c.yml"),
                     "--force"], out=out, err=err)
    assert code == 0, err.getvalue()
    assert [line for line in out.getvalue().splitlines() if "(a bound)" in line] == lines


def test_calibrate_leaves_clipped_highlights_out_of_the_fit():
    image = cv2.imread(str(DATA / "photos" / "chart-overexposed.jpg"))
    made = spectrova.calibrate([image])  # the default, as the command fits
    without = spectrova.calibrate([image], censored=False)
    clipped = {r.chart_index + 1 for r in made.photographs[0].records if any(r.censored)}
    assert clipped == {2, 6, 11, 16}
    assert all(not any(r.censored) for r in made.results)
    assert [r.delta_e for r in made.results] == [r.delta_e for r in without.results]
    assert made.leave_one_out.mean == without.leave_one_out.mean
