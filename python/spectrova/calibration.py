"""spectrova.calibrate: the library's whole calibration of a camera from
photographs of the chart, for Python callers and the command alike."""

import os

import numpy as np

import _spectrova
from spectrova import photos as _photos


def _as_image(photo):
    """The BGR pixels of a photograph given as a path, a Photo or an array, and
    whether it was developed from a raw file (linear)."""
    if isinstance(photo, _photos.Photo):
        return photo.pixels, photo.development == _photos.RAW_DEVELOPMENT
    if isinstance(photo, (str, os.PathLike)):
        return _as_image(_photos.read_photo(photo))
    return np.asarray(photo), False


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
    model they are fitted as such, linear or not. censored (None: the
    library's default, on, as the command fits) fits patches with one channel
    crushed to black with that channel a bound (their results' censored) and
    keeps those with one clipped white among the photographs' records but out
    of the fit; False leaves both missing. photos is a list: one path given
    alone is taken as a list of it.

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
    raw = bool(read) and all(is_raw for _, is_raw in read)
    return _spectrova.calibrate(
        [image for image, _ in read], exposures, [str(n) for n in names], model=model,
        linear=linear or (raw and model == "root-polynomial"), filter_normal=filter_normal,
        chart=chart, reference_lab=references, verbose=verbose, on_detect=on_detect,
        censored=censored)
