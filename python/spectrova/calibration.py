"""spectrova.calibrate: the library's whole calibration of a camera from
photographs of the chart, for Python callers and the command alike."""

import os

import numpy as np

import _spectrova
from spectrova import photos as _photos


def _as_image(photo):
    """The BGR pixels of a photograph given as a path, a Photo or an array, and
    its white balance when it was developed from a raw file (linear), else None."""
    if isinstance(photo, _photos.Photo):
        return photo.pixels, photo.white_balance
    if isinstance(photo, (str, os.PathLike)):
        return _as_image(_photos.read_photo(photo))
    return np.asarray(photo), None


def chart_white_balance(photos, *, chart=24, references=None):
    """The multipliers (red, green, blue; green 1) that make the chart's
    neutral patches neutral in raw photographs developed without white balance
    (read_photo(path, white_balance=None)): the chart detected in each, and
    each channel's gain the least-squares ratio of green to it over every
    measured grey (sum g c / sum c^2). Raises ChartNotFound, and NoPatchToFit
    when no grey is measured in every channel."""
    red_green = red_red = blue_green = blue_blue = 0.0
    for photo in photos:
        for record in _spectrova.detect(photo.pixels, reference_lab=references, chart=chart,
                                        censored=True):
            if _spectrova.is_neutral(record.reference_lab) and not any(record.censored):
                red, green, blue = record.mean
                red_green, red_red = red_green + red * green, red_red + red * red
                blue_green, blue_blue = blue_green + blue * green, blue_blue + blue * blue
    if not (red_red > 0 and blue_blue > 0 and red_green > 0 and blue_green > 0):
        raise _spectrova.NoPatchToFit("no neutral patch of the chart is measured in every "
                                      "channel: the chart's white balance cannot be found")
    return (red_green / red_red, 1.0, blue_green / blue_blue)


def read_chart_photos(paths, *, white_balance=_photos.AS_SHOT, chart=24, references=None,
                      max_pixels=None):
    """The photographs at paths as calibrate fits them: raw files white-balanced
    by their as-shot multipliers (white_balance "as-shot") or by those that
    make the chart's neutral patches neutral ("chart", chart_white_balance);
    max_pixels as read_photo takes it."""
    if white_balance not in _spectrova.WHITE_BALANCE_RULES:
        raise _spectrova.InvalidArgument(
            f"white_balance must be one of {', '.join(_spectrova.WHITE_BALANCE_RULES)}, not "
            f"{white_balance!r}")
    paths = [os.fspath(path) for path in paths]
    if white_balance == _photos.AS_SHOT:
        return [_photos.read_photo(path, max_pixels=max_pixels) for path in paths]
    unbalanced = [_photos.read_photo(path, white_balance=None, max_pixels=max_pixels)
                  for path in paths]
    raw = [photo for photo in unbalanced if photo.white_balance is not None]
    if not raw:
        return unbalanced
    multipliers = chart_white_balance(raw, chart=chart, references=references)
    return [_photos.read_photo(path, white_balance=multipliers, max_pixels=max_pixels)
            if photo.white_balance is not None else photo
            for path, photo in zip(paths, unbalanced)]


def calibrate(photos, *, exposures=None, model=_spectrova.CALIBRATE_MODEL, linear=False,
              filter_normal=False, chart=24, references=None, names=None, verbose=False,
              on_detect=None, censored=None):
    """Calibrates a camera from photographs of the chart: each is a path (read
    with spectrova.photos.read_photo), a Photo, or a uint8/uint16 BGR array
    taken as it is. exposures gives each photograph's relative exposure
    (default 1 each), names what findings call them (default the path, else
    "photo N"). chart is the chart photographed, of 24 or 140 patches;
    references its measured L*a*b* (D50) in chart order (read_reference reads
    them from a CGATS file), the built-in table of the 24-patch chart when None.
    Photographs developed from raw files are linear: with the root-polynomial
    model they are fitted as such, linear or not. They are white-balanced
    (read_photo; read_chart_photos for the chart's own white balance), and the
    calibration records the first one's white balance (Solver.get_white_balance),
    which apply develops raw files by. censored (None: the library's default,
    on, as the command fits) fits patches with one channel crushed to black
    with that channel a bound (their results' censored) and keeps those with
    one clipped white among the photographs' records but out of the fit; False
    leaves both missing. photos is a list: one path given alone is taken as a
    list of it.

    Returns the library's Calibration: solver, usable, trustworthy, findings
    (each with photo, check and reason), results (per fitted record, with
    delta_e and loo_delta_e), leave_one_out and fitted summaries (mean, median,
    p90, max; None when absent) and the photographs' records and missing
    positions. Calibrate fits root-polynomial by default; Solver.solve on its
    own keeps log-cubic.

    Raises UnreadablePhoto, ChartNotFound, NoPatchToFit, and InvalidArgument
    (a ValueError) for arguments the library refuses."""
    photos = [photos] if isinstance(photos, (str, os.PathLike)) else list(photos)
    if exposures is None:
        exposures = [1.0] * len(photos)
    exposures = [float(e) for e in exposures]
    if len(exposures) != len(photos):
        raise _spectrova.InvalidArgument(
            f"exposures gives {len(exposures)} values for {len(photos)} photographs")
    if names is None:
        names = [os.fspath(p) if isinstance(p, (str, os.PathLike)) else f"photo {i + 1}"
                 for i, p in enumerate(photos)]
    read = [_as_image(photo) for photo in photos]
    raw = bool(read) and all(balance is not None for _, balance in read)
    made = _spectrova.calibrate(
        [image for image, _ in read], exposures, [str(n) for n in names], model=model,
        linear=linear or (raw and model == "root-polynomial"), filter_normal=filter_normal,
        chart=chart, reference_lab=references, verbose=verbose, on_detect=on_detect,
        censored=censored)
    if raw and made.usable:
        made.solver.set_white_balance(*read[0][1])
    return made


def fitted_measurements(made):
    """(device RGB, reference L*a*b*) of every patch a calibration was fitted
    to, as write_ti3 takes them: the patch means as fitted (white-balanced
    camera RGB for raw files); patches with a censored channel, whose mean is
    only a bound, are left out."""
    return [(result.measured_rgb, result.reference_lab) for result in made.results
            if not any(result.censored)]


def chart_light_cct(made, path):
    """The correlated colour temperature (K) of the light a raw chart at path
    was shot in: its fitted greys taken back to raw values (divided by the
    calibration's white-balance multipliers) and through the raw file's own
    colour matrix; None when the file has no matrix or no grey was fitted."""
    _, multipliers = made.solver.get_white_balance()
    greys = [result.measured_rgb for result in made.results
             if result.neutral and not any(result.censored)]
    if not greys:
        return None
    return _photos.raw_white_cct(path, np.sum(greys, axis=0) / np.asarray(multipliers))
