"""From a photograph to a calibration and back out, through the Python module."""

import gc

import cv2
import numpy as np
import pytest

import _spectrova
from conftest import DATA
from spectrova.chart import REFERENCE_LAB as REFERENCE

PHOTO = DATA / "photos" / "chart-hand-held.jpg"


@pytest.fixture(scope="module")
def photo():
    image = cv2.imread(str(PHOTO), cv2.IMREAD_COLOR)
    assert image is not None, PHOTO
    return image


@pytest.fixture(scope="module")
def patches(photo):
    return _spectrova.detect(photo)


def test_real_photograph_yields_22_records_in_chart_order(photo, patches):
    # The yellow patch (chart position 16) is clipped in blue, the cyan one (18)
    # in red, all over their middles: both drop out.
    expected = [ref for position, ref in enumerate(REFERENCE, 1) if position not in (16, 18)]
    assert [tuple(p.reference_lab) for p in patches] == expected
    assert [p.chart_index for p in patches] == [i for i in range(24) if i not in (15, 17)]
    # Each record says where it was sampled: its centre is its corners' mean.
    height, width = photo.shape[:2]
    for p in patches:
        assert len(p.corners) == 4
        x, y = np.mean(p.corners, axis=0)
        assert p.center == pytest.approx((x / width, y / height))
    # The chart's rows run left to right, its columns top to bottom.
    centres = {p.chart_index: p.center for p in patches}
    assert centres[0][0] < centres[1][0] < centres[5][0]
    assert centres[0][1] < centres[6][1] < centres[18][1]
    for p in patches:
        assert p.pixel_count >= 10
        assert p.exposure == 1.0
        assert 0.05 <= p.reliability <= 1.0
        assert len(p.normality_tests.passes_shapiro_per_channel) == 3
    neutral_luma = [sum(p.mean) for p in patches[-6:]]
    assert neutral_luma == sorted(neutral_luma, reverse=True)


def test_a_quiet_fit_prints_nothing_and_keeps_its_report(patches, capfd):
    loud = _spectrova.Solver()
    loud.solve(patches)
    printed = capfd.readouterr().out
    quiet = _spectrova.Solver()
    quiet.solve(patches, verbose=False)
    assert capfd.readouterr().out == ""
    termination = quiet.get_fit_report().strip().splitlines()[-1]  # timings differ run to run
    assert termination.startswith("Termination:") and termination in printed
    assert quiet.get_luma_params() == loud.get_luma_params()
    # The domain of the tone curve is the range of the fitted means.
    means = np.array([p.mean for p in patches])
    assert quiet.get_tone_curve_domain() == (means.min(), means.max())


def test_detect_defaults_and_keywords(photo, patches):
    def summary(records):
        return [(p.pixel_count, p.mean) for p in records]

    explicit = _spectrova.detect(photo, 1.0, np.float32(0.01), np.float32(0.99))
    assert summary(explicit) == summary(patches)
    narrower = _spectrova.detect(photo, upper_threshold=0.6)
    assert sum(p.pixel_count for p in narrower) < sum(p.pixel_count for p in patches)
    assert all(max(p.mean) < 0.6 for p in narrower)
    assert all(p.exposure == 2.5 for p in _spectrova.detect(photo, 2.5))


def test_detect_without_a_chart_returns_an_empty_list():
    assert _spectrova.detect(np.full((120, 160, 3), 128, np.uint8)) == []
    assert _spectrova.detect(np.zeros((60, 80, 3), np.uint16)) == []


def test_record_properties_are_fresh_values(patches):
    patch = patches[0]
    mean = patch.mean
    mean.append(1.0)
    assert len(patch.mean) == 3
    assert patch.mean is not patch.mean
    with pytest.raises(AttributeError):
        patch.exposure = 2.0


def test_normality_view_keeps_its_patch_alive(photo):
    records = _spectrova.detect(photo)
    view = records[0].normality_tests
    expected = (view.overall_passes, view.passes_shapiro_per_channel)
    del records
    gc.collect()
    assert (view.overall_passes, view.passes_shapiro_per_channel) == expected
    assert isinstance(view.passes_mardia_skewness, bool)


def test_filter_normal_returns_new_objects_of_passing_records(patches):
    kept = _spectrova.filter_normal(patches)
    assert [p.reference_lab for p in kept] == [
        p.reference_lab for p in patches if p.normality_tests.overall_passes
    ]
    assert all(k is not p for k in kept for p in patches)
    first = tuple(patches[:3])
    assert len(_spectrova.filter_normal(first)) == sum(p.normality_tests.overall_passes for p in first)


def test_calibrate_apply_save_and_export(patches, photo, tmp_path):
    solver = _spectrova.Solver()
    solver.solve(patches)
    luma = solver.get_luma_params()
    assert len(luma) == 4
    ccm = solver.get_ccm()
    assert ccm.shape == (3, 3)
    assert np.all((np.diag(ccm) >= 0.1) & (np.diag(ccm) <= 3.0))

    rgb = cv2.cvtColor(photo, cv2.COLOR_BGR2RGB).astype(np.float64) / 255.0
    calibrated = solver.infer(rgb)
    assert calibrated.shape == rgb.shape

    for name in ("c.yml", "c.json", "c.xml.gz"):
        solver.save(str(tmp_path / name))
        loaded = _spectrova.Solver()
        loaded.load(str(tmp_path / name))
        assert loaded.get_luma_params() == luma
        np.testing.assert_array_equal(loaded.get_ccm(), ccm)
        np.testing.assert_array_equal(loaded.infer(rgb), calibrated)

    _spectrova.write_cube(solver, str(tmp_path / "c.cube"), 9)
    # The title, the encoding's comment, the header, the entries.
    assert len((tmp_path / "c.cube").read_text().splitlines()) == 5 + 9**3

    lut = _spectrova.create_lut(solver, 65)
    looked_up = _spectrova.apply_lut(photo, lut)
    # The lattice interpolates the model: close, not equal.
    assert np.median(np.abs(looked_up - calibrated)) < 2e-3


def test_detect_pairs_patches_with_a_reference_list_of_the_caller(photo, patches):
    mine = [[lab[0] + 1.0, lab[1], lab[2]] for lab in REFERENCE]
    custom = _spectrova.detect(photo, reference_lab=mine)
    assert [p.reference_lab for p in custom] == [mine[p.chart_index] for p in patches]
    assert [p.mean for p in custom] == [p.mean for p in patches]
    # A list of another length would pair patches with the wrong references.
    for wrong in (mine[:23], mine + mine[:1]):
        with pytest.raises(ValueError) as error:
            _spectrova.detect(photo, reference_lab=wrong)
        assert str(error.value) == ("reference_lab must hold 24 entries for the 24-patch chart; "
                                    f"it holds {len(wrong)}.")
