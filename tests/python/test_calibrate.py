"""spectrova.calibrate, the library's whole calibration, and the colour
arithmetic it reports in, checked against colour-science (Sharma, Wu and
Dalal's CIEDE2000 data are checked natively, in detection/colour_difference)."""

import io
import re
import warnings

import cv2
import numpy as np
import pytest

import _spectrova
import spectrova
from conftest import DATA
from rendering import camera_values, render_chart
from spectrova import cli

import spectral  # noqa: E402  (tests/support, on the path through rendering)

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import colour

PHOTO = DATA / "photos" / "chart-hand-held.jpg"
D50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
SRGB = colour.RGB_COLOURSPACES["sRGB"]


def colour_science_lab(rgb):
    xyz = colour.RGB_to_XYZ(np.asarray(rgb, np.float64), SRGB, illuminant=D50,
                            chromatic_adaptation_transform="Bradford")
    return colour.XYZ_to_Lab(xyz, D50)


def test_lab_and_ciede2000_agree_with_colour_science_on_many_colours():
    rng = np.random.default_rng(7)
    # Linear sRGB over and beyond the cube (the fit's outputs leave it), and
    # pairs near each other and far apart.
    rgb = rng.uniform(-0.05, 1.3, size=(400, 3))
    lab = spectrova.linear_srgb_to_lab(rgb)
    # The library converts with the sRGB and Bradford matrices as published, to
    # their printed digits; colour-science derives its sRGB matrix from the
    # primaries and takes D50 from its chromaticity. The two spaces differ by
    # at most 0.025 in L*, a* or b*, 0.013 dE2000: far below what anyone sees,
    # and far above a faulty conversion.
    np.testing.assert_allclose(lab, colour_science_lab(rgb), atol=0.03)
    assert colour.delta_E(lab, colour_science_lab(rgb), method="CIE 2000").max() < 0.015
    np.testing.assert_allclose(spectrova.lab_to_linear_srgb(lab), rgb, atol=1e-9)

    near = lab + rng.normal(0, 2, size=lab.shape)
    for sample in (near, lab[::-1]):
        totals, parts = spectrova.delta_e_2000(lab, sample)
        np.testing.assert_allclose(totals, colour.delta_E(lab, sample, method="CIE 2000"),
                                   atol=1e-9)
        attributes = colour.difference.delta_e.intermediate_attributes_CIE2000(lab, sample)
        expected = np.stack([attributes.delta_L_p / attributes.S_L,
                             attributes.delta_C_p / attributes.S_C,
                             attributes.delta_H_p / attributes.S_H], axis=-1)
        np.testing.assert_allclose(parts, expected, atol=1e-9)


@pytest.mark.parametrize("given", ["path", "array", "photo"])
def test_calibrate_takes_paths_arrays_and_read_photos_alike(given, hand_held_calibration):
    photo = {"path": PHOTO, "array": cv2.imread(str(PHOTO)),
             "photo": spectrova.photos.read_photo(PHOTO)}[given]
    made = spectrova.calibrate([photo], names=["chart"], censored=True)
    by_path = hand_held_calibration  # calibrate([PHOTO], names=["chart"], censored=True)
    assert made.trustworthy and made.usable and made.findings == []
    assert made.solver.get_model() == spectrova.CALIBRATE_MODEL == "root-polynomial"
    assert made.leave_one_out.mean == by_path.leave_one_out.mean
    assert [r.loo_delta_e for r in made.results] == [r.loo_delta_e for r in by_path.results]
    summary = made.leave_one_out
    # Over the measured records: yellow and cyan, crushed in one channel, are
    # fitted but left out of the summaries.
    values = [r.loo_delta_e for r in made.results if not any(r.censored)]
    assert summary.count == len(values) == made.positions - 2 == len(made.results) - 2
    assert summary.mean == pytest.approx(np.mean(values), rel=1e-12)
    assert summary.median == pytest.approx(np.median(values), rel=1e-12)
    assert summary.p90 == pytest.approx(np.percentile(values, 90), rel=1e-12)
    assert summary.max == max(values)


@pytest.mark.parametrize("model", ["root-polynomial", "log-cubic"])
def test_leave_one_out_predicts_each_position_from_a_fit_without_it(model):
    """Position 1 left out by hand, in every photograph of an exposure pair,
    gives calibrate's figures."""
    images = [render_chart(exposure=e, reference_exposure=0.75, seed=s)
              for e, s in ((0.5, 2), (1.0, 3))]
    made = spectrova.calibrate(images, exposures=[0.5, 1.0], model=model)
    records = [p for photo in made.photographs for p in photo.records]
    solver = spectrova.Solver()
    solver.solve([p for p in records if p.chart_index != 0], verbose=False, model=model)
    first = [p for p in records if p.chart_index == 0]
    means = np.array([p.mean for p in first]).reshape(1, -1, 3)
    scale = np.array([solver.get_reference_exposure() / p.exposure for p in first])[:, None]
    lab = spectrova.linear_srgb_to_lab(solver.infer(means)[0] * scale)
    expected, parts = spectrova.delta_e_2000(np.array([p.reference_lab for p in first]), lab)
    left_out = [r for r in made.results if r.position == 1]
    np.testing.assert_allclose([r.loo_delta_e for r in left_out], expected, rtol=1e-9)
    np.testing.assert_allclose([r.loo_delta_parts for r in left_out], parts, rtol=1e-9)
    assert made.fitted.mean <= made.leave_one_out.mean


def test_too_few_positions_give_no_leave_one_out_and_nothing_usable():
    made = spectrova.calibrate([render_chart(exposure=40)])
    assert not made.usable and not made.trustworthy
    assert made.leave_one_out is None and made.results == []
    assert [f.check for f in made.findings] == ["patch-count", "grey-count",
                                                "model-undetermined"]
    assert all(f.photo is None for f in made.findings)


@pytest.mark.parametrize(
    "call, kind, builtin, message",
    [
        (lambda: spectrova.calibrate([np.full((240, 320, 3), 120, np.uint8)], names=["blank"]),
         spectrova.ChartNotFound, RuntimeError, "blank: no chart found"),
        (lambda: spectrova.calibrate([PHOTO], model="cubic"), spectrova.InvalidArgument,
         ValueError, 'Unknown camera model: "cubic" (known: log-cubic, root-polynomial)'),
        (lambda: spectrova.calibrate([PHOTO], linear=True, model="log-cubic"),
         spectrova.InvalidArgument, ValueError,
         "The log-cubic model cannot take linear input; use root-polynomial."),
        (lambda: spectrova.calibrate([PHOTO], exposures=[1.0, 2.0]), spectrova.InvalidArgument,
         ValueError, "exposures gives 2 values for 1 photographs"),
        (lambda: spectrova.calibrate([]), spectrova.InvalidArgument, ValueError,
         "No photographs to calibrate."),
        (lambda: spectrova.calibrate([DATA / "no-such-photo.png"]), spectrova.UnreadablePhoto,
         OSError, f"{DATA / 'no-such-photo.png'}: no such file"),
        (lambda: spectrova.Solver().load(str(DATA / "photos" / "README.md")),
         spectrova.UnusableCalibration, RuntimeError, None),
        (lambda: spectrova.detect(np.zeros((8, 8, 3), np.uint8), 0.0), spectrova.InvalidArgument,
         ValueError, "exposure must be a finite number above 0."),
    ],
    ids=["no-chart", "model", "linear", "exposures", "none", "unreadable", "calibration-file",
         "native-argument"],
)
def test_errors_are_the_packages_and_the_builtins_they_replace(call, kind, builtin, message):
    with pytest.raises(kind) as raised:
        call()
    assert isinstance(raised.value, spectrova.Error) and isinstance(raised.value, builtin)
    if message is not None:
        assert str(raised.value) == message
    else:
        assert str(raised.value).startswith(f"Cannot read {DATA / 'photos' / 'README.md'} as a "
                                            "calibration: ")


def test_the_facts_python_uses_are_the_librarys():
    from spectrova import chart

    greys = [lab for lab in chart.REFERENCE_LAB if spectrova.is_neutral(lab)]
    assert len(greys) == 6  # the chart's bottom row
    assert chart.is_neutral is spectrova.is_neutral
    weights = np.array(spectrova.LUMINANCE_WEIGHTS)
    # The luminance of linear sRGB: the Y row of the matrix from sRGB's primaries
    # and white, which the standard prints to four digits (0.2126, 0.7152, 0.0722).
    derived = colour.normalised_primary_matrix(SRGB.primaries, SRGB.whitepoint)[1]
    np.testing.assert_allclose(weights, derived, atol=1e-4)
    assert weights.sum() == pytest.approx(1.0, abs=1e-6)
    assert spectrova.calibrate.__kwdefaults__["model"] == spectrova.CALIBRATE_MODEL


@pytest.mark.parametrize("name", ["chart-hand-held.jpg", "chart-mini-on-sheet-rotated.jpg",
                                  "chart-on-sheet-rotated.jpg"])
def test_filter_normal_keeps_at_least_half_of_a_real_photographs_patches(name):
    # The exact tests over all of a JPEG patch's pixels fail nearly every
    # patch; the recorded verdict (100 dequantised pixels, no channel at a
    # threshold) passes the uniform ones, and --filter-normal fits just those.
    result = spectrova.calibrate([DATA / "photos" / name], filter_normal=True)
    records = result.photographs[0].records
    passing = [r for r in records if r.normality_tests.overall_passes]
    assert len(records) >= 20
    assert 2 * len(passing) >= len(records)
    assert len(result.results) == len(passing)


def test_the_library_the_command_and_the_report_count_the_same_patches(hand_held_calibration):
    from spectrova import report

    made = spectrova.calibrate(str(PHOTO))  # one path; censored patches fitted by default
    as_the_command_fits = hand_held_calibration  # censored=True, as the command fits
    assert made.leave_one_out.mean == as_the_command_fits.leave_one_out.mean
    assert sum(any(r.censored) for r in made.results) == 2  # yellow and cyan, crushed
    # The report's summaries, made from the results alone, leave them out too.
    loo, fitted = report._summaries(made.results)
    assert (loo.count, loo.mean, fitted.count, fitted.mean) == (
        made.leave_one_out.count, made.leave_one_out.mean, made.fitted.count, made.fitted.mean)
    without = spectrova.calibrate([PHOTO], censored=False)
    assert not any(any(r.censored) for r in without.results)


def _linear_chart(stops, black=None):
    """A 16-bit linear chart of a measured camera (raw values, white at 0.9 of
    full scale), taken stops under: every level and its noise divided alike.
    black, if given, is drawn at 0 in every channel."""
    values = spectral.make_case("Nikon 5100 (NPL)", "D65", "raw").chart_rgb.copy()
    if black is not None:
        values[black] = 0.0
    return spectral.render_chart(values, noise=0.5, surround=0.004, bit_depth=16) >> stops


def _black_drawn_at_0():
    """An 8-bit chart of rendering's camera, its black drawn at 0."""
    values = camera_values()
    values[23] = 0.0
    return spectral.render_chart(values, noise=0.5)


@pytest.mark.parametrize("stops", [2, 3, 4])
def test_a_linear_16_bit_chart_stops_under_calibrates(tmp_path, stops):
    # At 4 stops under the chart's white lies near 5% of full scale: the fixed
    # 1% floor dropped 18 of its 24 patches, while each stands hundreds of
    # levels above the photograph's noise.
    photo = tmp_path / "chart.png"
    cv2.imwrite(str(photo), _linear_chart(stops))
    out, err = io.StringIO(), io.StringIO()
    code = cli.main(["calibrate", str(photo), "--linear", "-o", str(tmp_path / "c.yml")],
                    out=out, err=err)
    assert code == cli.EXIT_OK, err.getvalue()
    assert "verdict: trustworthy" in out.getvalue()
    made = spectrova.calibrate([_linear_chart(stops)], linear=True)
    assert len(made.photographs[0].records) == 24


@pytest.mark.parametrize("image, floor", [
    (lambda: _linear_chart(4, black=23), r"the noise floor of [0-9.e-]+, 4 times the "
                                         r"photograph's noise"),
    (_black_drawn_at_0, r"the lower threshold of 0\.01"),
])
def test_the_dark_reason_names_its_floor(image, floor):
    made = spectrova.calibrate([image()])
    reasons = [r for r in made.photographs[0].reasons if r.startswith("too dark")]
    assert reasons
    for reason in reasons:
        assert re.fullmatch(r"too dark \(\d+ of its \d+ pixels at or below " + floor + r"\)",
                            reason), reason
