"""Applying one calibration to many photographs: on this machine's cores, or on
a Dask cluster for sets beyond one machine.

Each photograph is one call of `apply_file`, which reads it, applies the
calibration and writes the result all or nothing; a photograph that fails
becomes a failed `Outcome` and the others go on::

    sources = photo_files(["shoot/", "extra/*.jpg"])
    jobs = list(zip(sources, output_paths(sources, "out", ".png")))
    for outcome in apply_in_threads(solver, jobs, workers=4):
        print(outcome.source, outcome.error or "done")

Threads share one Solver: the native calls release the interpreter lock and
only read it. Dask workers load the calibration from its path (so the file
must be readable where they run), once per worker process.
"""

import concurrent.futures
import dataclasses
import functools
import glob
import os
import pathlib

import _spectrova
from spectrova import photos
from spectrova.application import DEFAULT_ENCODING, apply_calibration, picture_depths
from spectrova.files import Output, is_staged, write_outputs, write_picture

# What a folder given as input contributes: the files a photograph can be read from.
PHOTO_SUFFIXES = frozenset({".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr"}) | \
    photos.RAW_SUFFIXES


@dataclasses.dataclass(frozen=True)
class Options:
    """How every photograph of a batch is applied (see apply_calibration)."""

    encoding: str = DEFAULT_ENCODING
    bit_depth: int | None = None
    exposure: float | None = None


@dataclasses.dataclass(frozen=True)
class Outcome:
    """One photograph of a batch: its output's size, or the error that stopped it."""

    source: str
    target: str
    size: tuple[int, int] | None = None  # (width, height)
    error: str | None = None


class InputError(Exception):
    """An input that names no photograph, or two that would write the same file."""


class SchedulerUnreachable(Exception):
    """A Dask scheduler that does not connect or answer in time, or a peer that
    is not a Dask scheduler; the message names the address."""


def photo_files(inputs):
    """The files named by inputs, in order, each once: files as given, folders
    by the photographs they hold (not their subfolders), glob patterns by what
    they match. A name that is none of these stays, for its read to fail.
    Files staged by an interrupted run (see spectrova.files) are never taken
    from a folder or a pattern."""
    found = []
    for name in map(os.fspath, inputs):
        if os.path.isdir(name):
            found += sorted(str(p) for p in pathlib.Path(name).iterdir()
                            if p.is_file() and p.suffix.lower() in PHOTO_SUFFIXES
                            and not is_staged(p))
        elif not os.path.exists(name) and glob.has_magic(name):
            matches = sorted(p for p in glob.glob(name) if os.path.isfile(p) and not is_staged(p))
            if not matches:
                raise InputError(f"{name}: matches no file")
            found += matches
        else:
            found.append(name)
    return list(dict.fromkeys(found))


def output_paths(sources, folder, suffix):
    """folder/<name of each source><suffix>; InputError when two sources would
    write the same file."""
    targets = {}
    for source in sources:
        target = str(pathlib.Path(folder) / (pathlib.Path(source).stem + suffix))
        if target in targets:
            raise InputError(f"{targets[target]} and {source} would both be written to {target}")
        targets[target] = source
    return list(targets)


def apply_file(calibration, source, target, options=Options()):
    """Applies calibration (a Solver, or the path of a calibration file) to the
    photograph at source and writes target (PNG, TIFF, OpenEXR or JPEG, replaced only when
    complete). Returns the Outcome; any failure is its error, never raised."""
    try:
        solver = calibration if isinstance(calibration, _spectrova.Solver) else \
            _loaded(os.path.realpath(calibration), os.stat(calibration).st_mtime_ns)
        photo = photos.read_photo(source, white_balance=photos.white_balance_of(solver))
        bit_depth, evaluated = picture_depths(target, options.bit_depth, photo.bit_depth)
        bgr = apply_calibration(solver, photo, encoding=options.encoding, bit_depth=evaluated,
                                exposure=options.exposure, channels="bgr")
        write_outputs([Output("-o", target, lambda path: write_picture(
            path, bgr, encoding=options.encoding, bit_depth=bit_depth, metadata=photo.metadata,
            channels="bgr"))])
        return Outcome(source, target, size=(bgr.shape[1], bgr.shape[0]))
    except Exception as error:  # noqa: BLE001 - one photograph's failure must not stop the batch
        return Outcome(source, target, error=_message(source, error))


def _message(source, error):
    text = str(error) or type(error).__name__
    return text if text.startswith(str(source)) else f"{source}: {text}"


@functools.lru_cache(maxsize=4)
def _loaded(path, modified):
    """The calibration at path, read once per process (and again if it changes)."""
    del modified  # part of the cache key only
    solver = _spectrova.Solver()
    solver.load(path)
    return solver


def apply_in_threads(solver, jobs, *, workers=None, options=Options()):
    """Outcomes of apply_file for each (source, target) of jobs, as they finish,
    from a pool of workers threads (default os.cpu_count())."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers or os.cpu_count()) as pool:
        futures = [pool.submit(apply_file, solver, source, target, options)
                   for source, target in jobs]
        for future in concurrent.futures.as_completed(futures):
            yield future.result()


def apply_on_dask(address, calibration_path, jobs, *, options=Options(), timeout=30.0):
    """Outcomes of apply_file for each (source, target) of jobs, as they finish,
    computed by the Dask cluster whose scheduler is at address (or a
    dask.distributed.Client). Connecting and every request to the scheduler
    wait at most timeout seconds; SchedulerUnreachable when it does not
    answer, or answers as no Dask scheduler does. Needs the spectrova[dask]
    extra."""
    import dask
    from dask.distributed import Client, as_completed

    seconds = f"{timeout:g}s"
    with dask.config.set({"distributed.comm.timeouts.connect": seconds,
                          "distributed.comm.timeouts.tcp": seconds}):
        if isinstance(address, Client):
            client = address
        else:
            try:
                client = Client(address, timeout=seconds)
            except Exception as error:  # noqa: BLE001 - a foreign peer fails in many ways
                raise SchedulerUnreachable(
                    f"{address}: not a Dask scheduler, or it did not answer within "
                    f"{timeout:g} s ({_reason(error)})") from None
        try:
            calibration = os.path.abspath(calibration_path)
            futures = [client.submit(apply_file, calibration, os.path.abspath(source),
                                     os.path.abspath(target), options, pure=False)
                       for source, target in jobs]
            for future in as_completed(futures):
                yield future.result()
        finally:
            if client is not address:
                client.close(timeout=timeout)


def _reason(error):
    """What a failed connection says; a peer speaking another protocol makes
    Dask fail in ways (assertions, huge allocations) that say nothing useful."""
    if isinstance(error, OSError) and str(error):
        return str(error).splitlines()[0]
    return "its answers are not a Dask scheduler's"
