"""The report picture: the photograph with every measured patch outlined where
it was sampled and numbered, and a swatch grid of reference against calibrated
colour with its CIEDE2000."""

import cv2
import numpy as np

from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import encode_srgb, lab_to_linear_srgb

PASS_BGR = (80, 200, 60)
FAIL_BGR = (40, 60, 230)
TEXT_BGR = (255, 255, 255)
PHOTO_WIDTH = 960
CELL = (160, 112)  # width, height of one swatch cell
COLUMNS = 6


def _to_bgr8(linear_rgb):
    encoded = encode_srgb(np.asarray(linear_rgb, dtype=np.float64))
    return tuple(int(round(v * 255)) for v in encoded[::-1])


def _label(image, text, origin, scale=0.5, thickness=1, halo=True):
    if halo:  # a dark outline first, so that the text reads on any colour
        cv2.putText(image, text, origin, cv2.FONT_HERSHEY_SIMPLEX, scale, (0, 0, 0),
                    thickness + 2, cv2.LINE_AA)
    cv2.putText(image, text, origin, cv2.FONT_HERSHEY_SIMPLEX, scale, TEXT_BGR, thickness,
                cv2.LINE_AA)


def _annotated_photo(photo_bgr, results):
    scale = PHOTO_WIDTH / photo_bgr.shape[1]
    height = max(1, int(round(photo_bgr.shape[0] * scale)))
    picture = cv2.resize(photo_bgr, (PHOTO_WIDTH, height), interpolation=cv2.INTER_AREA)
    for result in results:
        points = np.round(np.asarray(result.corners, np.float64) * scale).astype(np.int32)
        colour = PASS_BGR if result.passes_normality else FAIL_BGR
        cv2.polylines(picture, [points], True, colour, 2, cv2.LINE_AA)
        centre = points.mean(axis=0).astype(int)
        _label(picture, str(result.position), (int(centre[0]) - 8, int(centre[1]) + 5))
    return picture


def _swatch_grid(results):
    by_position = {}
    for result in results:
        by_position.setdefault(result.position, result)
    rows = (len(REFERENCE_LAB) + COLUMNS - 1) // COLUMNS
    width, height = CELL
    grid = np.full((rows * height, COLUMNS * width, 3), 40, np.uint8)
    for index, lab in enumerate(REFERENCE_LAB):
        position = index + 1
        x0, y0 = (index % COLUMNS) * width, (index // COLUMNS) * height
        reference = _to_bgr8(lab_to_linear_srgb(lab))
        cv2.rectangle(grid, (x0 + 4, y0 + 4), (x0 + width // 2, y0 + height - 24), reference, -1)
        result = by_position.get(position)
        if result is None:
            _label(grid, f"{position}: not measured", (x0 + 6, y0 + height - 8), 0.4)
            continue
        calibrated = _to_bgr8(result.calibrated_rgb)
        cv2.rectangle(grid, (x0 + width // 2, y0 + 4), (x0 + width - 4, y0 + height - 24),
                      calibrated, -1)
        colour = PASS_BGR if result.passes_normality else FAIL_BGR
        cv2.circle(grid, (x0 + width - 12, y0 + height - 12), 5, colour, -1)
        _label(grid, f"{position}: dE {result.delta_e:.2f}", (x0 + 6, y0 + height - 8), 0.45)
    return grid


def render_report(photo_bgr, results):
    """The report as an 8-bit BGR image: the photograph with the results'
    patches outlined above the swatch grid (reference on the left of each cell,
    calibrated on the right)."""
    picture = _annotated_photo(photo_bgr, results)
    grid = _swatch_grid(results)
    legend_height = 30
    canvas = np.full((picture.shape[0] + grid.shape[0] + legend_height, PHOTO_WIDTH, 3), 40,
                     np.uint8)
    canvas[: picture.shape[0]] = picture
    x = (PHOTO_WIDTH - grid.shape[1]) // 2
    canvas[picture.shape[0] : picture.shape[0] + grid.shape[0], x : x + grid.shape[1]] = grid
    y = canvas.shape[0] - 10
    cv2.circle(canvas, (14, y - 5), 6, PASS_BGR, -1)
    _label(canvas, "normal", (26, y), 0.45, halo=False)
    cv2.circle(canvas, (104, y - 5), 6, FAIL_BGR, -1)
    _label(canvas, "not normal", (116, y), 0.45, halo=False)
    _label(canvas, "each swatch: reference | calibrated, with CIEDE2000", (230, y), 0.45,
           halo=False)
    return canvas
