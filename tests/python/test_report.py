"""The report picture's drawing pieces (_spectrova.ReportCanvas), checked with
NumPy and against OpenCV's Python module, which is another program here."""

import cv2
import numpy as np
import pytest

import _spectrova
from _spectrova import ReportCanvas


def test_a_sixteen_bit_photograph_is_shown_as_its_eight_bit_levels():
    # Levels spread over the whole range, so that rounding shows on either side.
    sixteen = np.linspace(0, 65535, 60 * 80 * 3).round().astype(np.uint16).reshape(60, 80, 3)
    eight = np.round(sixteen.astype(np.float64) * 255 / 65535).astype(np.uint8)
    region, size = (10, 5, 70, 45), (30, 20)
    shown = ReportCanvas.scaled(sixteen, region, size).pixels
    assert np.array_equal(shown, ReportCanvas.scaled(eight, region, size).pixels)
    expected = cv2.resize(eight[5:45, 10:70], size, interpolation=cv2.INTER_AREA)
    assert np.array_equal(shown, expected)


def test_the_pieces_draw_what_they_say():
    canvas = ReportCanvas(40, 30, 40)
    canvas.rectangle((2, 3), (11, 8), (10, 20, 30), -1)
    canvas.place(np.full((4, 5, 3), 200, np.uint8), (30, 20))
    pixels = canvas.pixels
    assert pixels.shape == (30, 40, 3) and pixels.dtype == np.uint8
    assert (pixels[3:9, 2:12] == (10, 20, 30)).all()
    assert (pixels[20:24, 30:35] == 200).all()
    drawn = np.zeros((30, 40), bool)
    drawn[3:9, 2:12] = drawn[20:24, 30:35] = True
    assert (pixels[~drawn] == 40).all()
    canvas.label("8", (14, 18), halo=False)
    inked = (canvas.pixels != pixels).any(axis=2)
    assert inked[6:20, 13:26].sum() == inked.sum() > 0  # above the baseline, antialiased
    assert (canvas.pixels[inked] > 40).all()  # white, antialiased into the grey


@pytest.mark.parametrize("call, message", [
    (lambda: ReportCanvas.scaled(np.zeros((30, 40, 3), np.uint8), (0, 0, 41, 30), (4, 3)),
     "the region (0, 0, 41, 30) does not lie inside the 40 x 30 picture"),
    (lambda: ReportCanvas.scaled(np.zeros((30, 40, 3), np.uint8), (5, 5, 5, 9), (4, 3)),
     "the region (5, 5, 5, 9) does not lie inside the 40 x 30 picture"),
    (lambda: ReportCanvas(40, 30, 0).place(np.zeros((5, 5, 3), np.uint8), (36, 0)),
     "a 5 x 5 picture does not fit the 40 x 30 canvas at (36, 0)"),
    (lambda: ReportCanvas(40, 30, 0).place(np.zeros((5, 5, 3), np.uint8), (0, -1)),
     "a 5 x 5 picture does not fit the 40 x 30 canvas at (0, -1)"),
    (lambda: ReportCanvas(40, 30, 0).place(np.zeros((1, 2, 3), np.uint8), (0, 0), size=(41, 2)),
     "a 41 x 2 picture does not fit the 40 x 30 canvas at (0, 0)"),
])
def test_what_does_not_fit_is_refused(call, message):
    with pytest.raises(_spectrova.InvalidArgument) as raised:
        call()
    assert str(raised.value) == message


def test_the_error_scale_is_opencvs_viridis():
    levels = np.arange(256, dtype=np.uint8).reshape(-1, 1)
    assert np.array_equal(_spectrova.viridis_scale(),
                          cv2.applyColorMap(levels, cv2.COLORMAP_VIRIDIS))
