"""The report picture: the verdict and its summary on top, then every
photograph of the calibration (cropped to the chart when it is small in the
frame) with each measured patch outlined where it was sampled, numbered and
coloured by its error, and a swatch grid of reference against calibrated
colour.

Errors are coloured along one perceptually ordered scale (viridis, dark
blue for small to yellow for large), readable with any colour vision; whether
a patch's pixels passed the normality tests is shown apart, as a mark, never
as a colour."""

import textwrap

import numpy as np

from _spectrova import ReportCanvas, summarise, viridis_scale
from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import encode_srgb, lab_to_linear_srgb

BACKGROUND = 40
PHOTO_WIDTH = 960
CELL = (160, 112)  # width, height of one swatch cell
COLUMNS = 6
ERROR_SCALE = 10.0  # CIEDE2000 at the top of the colour scale; larger ones share its colour
# The chart is cropped to when its patches cover less than this share of the
# frame, with this margin around them (a share of the patches' extent).
CROP_BELOW = 0.25
CROP_MARGIN = 0.2
NOT_NORMAL_MARK = "*"
ENCODING = "sRGB - Texture"  # of the picture's values, and so of its file's tags
FINDING_WIDTH = 118  # characters of a finding's line
TITLE_HEIGHT = 28  # of the band naming each photograph

_SCALE = viridis_scale()


# The scale starts above viridis' darkest violet, which no outline shows on a dark patch.
_SCALE_START = 48


def error_colour(delta_e):
    """The BGR colour of a CIEDE2000 on the report's error scale."""
    share = np.clip(delta_e / ERROR_SCALE, 0.0, 1.0)
    return tuple(int(v) for v in _SCALE[int(round(_SCALE_START + share * (255 - _SCALE_START))), 0])


def shown_error(result):
    """The error a patch is coloured by: leave-one-out when known, else as fitted."""
    return result.delta_e if result.loo_delta_e is None else result.loo_delta_e


def _to_bgr8(linear_rgb):
    encoded = encode_srgb(np.asarray(linear_rgb, dtype=np.float64))
    return tuple(int(round(v * 255)) for v in encoded[::-1])


def photo_view(shape, results):
    """The part of a photograph of this shape that the report shows, as
    (x0, y0, x1, y1) in pixels: the whole frame, or the chart with a margin
    when its patches cover less than CROP_BELOW of it."""
    height, width = shape[:2]
    if not results:
        return 0, 0, width, height
    corners = np.concatenate([np.asarray(r.corners, np.float64) for r in results])
    (x0, y0), (x1, y1) = corners.min(axis=0), corners.max(axis=0)
    if (x1 - x0) * (y1 - y0) >= CROP_BELOW * width * height:
        return 0, 0, width, height
    margin = CROP_MARGIN * max(x1 - x0, y1 - y0)
    return (int(max(0, np.floor(x0 - margin))), int(max(0, np.floor(y0 - margin))),
            int(min(width, np.ceil(x1 + margin))), int(min(height, np.ceil(y1 + margin))))


def annotated_photo(photo_bgr, results):
    """The report's view of one photograph (uint8 or uint16 BGR): photo_view
    scaled to PHOTO_WIDTH, each result's sampled polygon outlined in its
    error's colour; an 8-bit BGR image."""
    x0, y0, x1, y1 = photo_view(photo_bgr.shape, results)
    scale = PHOTO_WIDTH / (x1 - x0)
    height = max(1, int(round((y1 - y0) * scale)))
    picture = ReportCanvas.scaled(photo_bgr, (x0, y0, x1, y1), (PHOTO_WIDTH, height))
    for result in results:
        points = np.round((np.asarray(result.corners, np.float64) - (x0, y0)) * scale)
        points = points.astype(np.int32)
        picture.outline(points.tolist(), (0, 0, 0), 6)
        picture.outline(points.tolist(), error_colour(shown_error(result)), 3)
        centre = points.mean(axis=0).astype(int)
        mark = "" if result.passes_normality else NOT_NORMAL_MARK
        picture.label(f"{result.position}{mark}", (int(centre[0]) - 10, int(centre[1]) + 5))
    return picture.pixels


def _swatch_grid(results, references):
    by_position = {}
    for result in results:
        by_position.setdefault(result.position, result)
    rows = (len(references) + COLUMNS - 1) // COLUMNS
    width, height = CELL
    grid = ReportCanvas(COLUMNS * width, rows * height, BACKGROUND)
    for index, lab in enumerate(references):
        position = index + 1
        x0, y0 = (index % COLUMNS) * width, (index // COLUMNS) * height
        reference = _to_bgr8(lab_to_linear_srgb(lab))
        grid.rectangle((x0 + 6, y0 + 6), (x0 + width // 2, y0 + height - 40), reference, -1)
        result = by_position.get(position)
        if result is None:
            grid.label(f"{position}: not measured", (x0 + 8, y0 + height - 24), scale=0.42,
                       halo=False)
            continue
        calibrated = _to_bgr8(result.calibrated_rgb)
        grid.rectangle((x0 + width // 2, y0 + 6), (x0 + width - 6, y0 + height - 40),
                       calibrated, -1)
        grid.rectangle((x0 + 2, y0 + 2), (x0 + width - 3, y0 + height - 3),
                       error_colour(shown_error(result)), 3)
        mark = "" if result.passes_normality else NOT_NORMAL_MARK
        grid.label(f"{position}{mark}: fit {result.delta_e:.2f}", (x0 + 8, y0 + height - 24),
                   scale=0.42, halo=False)
        loo = "-" if result.loo_delta_e is None else f"{result.loo_delta_e:.2f}"
        grid.label(f"LOO {loo}", (x0 + 8, y0 + height - 8), scale=0.42, halo=False)
    return grid.pixels


def _summaries(results):
    """The leave-one-out and as-fitted summaries of results as the library
    makes them (Calibration.leave_one_out, .fitted): over the records whose
    input is whole, the censored ones left out."""
    whole = [r for r in results if not any(r.censored)]
    return (summarise([r.loo_delta_e for r in whole if r.loo_delta_e is not None]),
            summarise([r.delta_e for r in whole]))


def _header(results, verdict, findings, summaries):
    loo, fit = summaries
    used = len({r.position for r in results if not any(r.censored)})
    lines = [(f"verdict: {verdict}", 0.8, 2)]
    records = fit.count if fit is not None else 0
    summary = f"{used} chart patches used ({records} records); dE2000 "
    summary += ("leave-one-out: none (too few patches)" if loo is None
                else f"leave-one-out mean {loo.mean:.2f}, p90 {loo.p90:.2f}")
    if fit is not None:
        summary += f"; as fitted mean {fit.mean:.2f}"
    lines.append((summary, 0.5, 1))
    for finding in findings:  # wrapped to the picture's width
        lines += [(text, 0.42, 1) for text in textwrap.wrap(
            f"- {finding}", FINDING_WIDTH, subsequent_indent="  ")]
    band = ReportCanvas(PHOTO_WIDTH, 16 + 26 * len(lines) + 8, BACKGROUND)
    for row, (text, size, thickness) in enumerate(lines):
        band.label(text, (12, 34 + 26 * row), scale=size, thickness=thickness, halo=False)
    return band.pixels


def _legend():
    band = ReportCanvas(PHOTO_WIDTH, 52, BACKGROUND)
    x0, x1 = 12, 412
    band.place(_SCALE[_SCALE_START:].reshape(1, -1, 3), (x0, 8), size=(x1 - x0, 14))
    for value in range(0, int(ERROR_SCALE) + 1, 2):
        x = x0 + int(round(value / ERROR_SCALE * (x1 - x0 - 1)))
        text = f"{value}+" if value == ERROR_SCALE else str(value)
        band.label(text, (x - 4, 40), scale=0.4, halo=False)
    band.label("dE2000 (leave-one-out, else as fitted)", (450, 20), scale=0.45, halo=False)
    band.label(f"{NOT_NORMAL_MARK} pixels fail the normality tests; swatch: reference | "
               "calibrated", (450, 42), scale=0.45, halo=False)
    return band.pixels


def render_report(photos_bgr, results, *, titles=None, verdict="not judged", findings=(),
                  references=REFERENCE_LAB, calibration=None):
    """The report as an 8-bit BGR image: the verdict, the summary and the
    findings, then each photograph (one uint8 or uint16 BGR image or a list,
    in the order of the results' photo index) with its patches outlined, then the swatch grid
    (reference on the left of each cell, calibrated on the right) and the
    legend. titles label the photographs; references are the chart's, every
    position in chart order. calibration (the Calibration the results are
    of) gives the summaries the header shows, the same the command prints;
    without it they are made from the results as the library makes them."""
    if isinstance(photos_bgr, np.ndarray):
        photos_bgr = [photos_bgr]
    titles = titles or [f"photo {i + 1}" for i in range(len(photos_bgr))]
    summaries = (_summaries(results) if calibration is None
                 else (calibration.leave_one_out, calibration.fitted))
    parts = [_header(results, verdict, findings, summaries)]
    for index, (photo, title) in enumerate(zip(photos_bgr, titles)):
        title_band = ReportCanvas(PHOTO_WIDTH, TITLE_HEIGHT, BACKGROUND)
        title_band.label(title, (12, 20), halo=False)
        parts += [title_band.pixels, annotated_photo(photo, [r for r in results if r.photo == index])]
    grid = _swatch_grid(results, references)
    placed = ReportCanvas(PHOTO_WIDTH, grid.shape[0] + 12, BACKGROUND)
    placed.place(grid, ((PHOTO_WIDTH - grid.shape[1]) // 2, 12))
    parts += [placed.pixels, _legend()]
    return np.concatenate(parts)
