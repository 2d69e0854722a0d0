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
from spectrova.files import Output, is_staged, is_utf8, shown, write_outputs, write_picture

# What a folder given as input contributes: the files a photograph can be read from.
PHOTO_SUFFIXES = frozenset({".png", ".jpg", ".jpeg", ".tif", ".tiff", ".exr"}) | \
    photos.RAW_SUFFIXES


@dataclasses.dataclass(frozen=True)
class Options:
    """How every photograph of a batch is applied (see apply_calibration)."""

    encoding: str = DEFAULT_ENCODING
    bit_depth: int | None = None
    exposure: float | None = None
    max_pixels: int = _spectrova.DEFAULT_MAX_PIXELS


@dataclasses.dataclass(frozen=True)
class Outcome:
    """One photograph of a batch: its output's size, or the error that stopped it."""

    source: str
    target: str
    size: tuple[int, int] | None = None  # (width, height)
    error: str | None = None

    @property
    def skipped(self):
        """Whether the photograph was never applied: the batch was stopped first."""
        return self.size is None and self.error is None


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
    if not (is_utf8(source) and is_utf8(target)):
        return Outcome(source, target, error=f"{shown(source)}: not UTF-8; give a UTF-8 name")
    try:
        solver = calibration if isinstance(calibration, _spectrova.Solver) else \
            _loaded(os.path.realpath(calibration), os.stat(calibration).st_mtime_ns)
        photo = photos.read_photo(source, max_pixels=options.max_pixels,
                                  white_balance=photos.white_balance_of(solver))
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
    return text if text.startswith(str(source)) else f"{shown(source)}: {text}"


@functools.lru_cache(maxsize=4)
def _loaded(path, modified):
    """The calibration at path, read once per process (and again if it changes)."""
    del modified  # part of the cache key only
    solver = _spectrova.Solver()
    solver.load(path)
    return solver


def _unless_stopped(stop, calibration, source, target, options):
    """apply_file, or a skipped Outcome once stop is set."""
    if stop is not None and stop.is_set():
        return Outcome(source, target)
    return apply_file(calibration, source, target, options)


def apply_in_threads(solver, jobs, *, workers=None, options=Options(), stop=None):
    """Outcomes of apply_file for each (source, target) of jobs, as they finish,
    from a pool of workers threads (default os.cpu_count()). Once stop (a
    threading.Event) is set, the photographs not yet started are skipped
    Outcomes and those being applied finish, each written whole or not at
    all."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers or os.cpu_count()) as pool:
        futures = [pool.submit(_unless_stopped, stop, solver, source, target, options)
                   for source, target in jobs]
        for future in concurrent.futures.as_completed(futures):
            yield future.result()


def _bounded_client(address, timeout):
    """A dask.distributed.Client whose start (connecting, the handshake and
    registering) gives up after timeout seconds: Dask bounds the connection
    alone, and a peer that accepts and never answers holds the handshake
    forever."""
    from dask.distributed import Client

    class BoundedClient(Client):
        def start(self, **kwargs):
            super().start(callback_timeout=timeout, **kwargs)

    return BoundedClient(address, timeout=timeout)


def apply_on_dask(address, calibration_path, jobs, *, options=Options(), timeout=30.0,
                  stop=None):
    """Outcomes of apply_file for each (source, target) of jobs, as they finish,
    computed by the Dask cluster whose scheduler is at address (or a
    dask.distributed.Client). Connecting, the handshake and every request to
    the scheduler wait at most timeout seconds; SchedulerUnreachable when it
    does not answer, or answers as no Dask scheduler does. A photograph whose
    task fails on the cluster (a worker lost, say) is a failed Outcome. Once
    stop (a threading.Event) is set, the photographs not yet done are
    cancelled and come as skipped Outcomes (a task already running on a
    worker still writes its photograph whole or not at all). Needs the
    spectrova[dask] extra."""
    import dask
    from dask.distributed import Client, wait

    # A connection's keep-alive notices a scheduler that vanishes mid-batch;
    # Dask refuses to set one shorter than its ten probes and a second.
    keepalive = max(timeout, _SHORTEST_KEEPALIVE)
    with dask.config.set({"distributed.comm.timeouts.connect": f"{timeout:g}s",
                          "distributed.comm.timeouts.tcp": f"{keepalive:g}s"}):
        if isinstance(address, Client):
            client = address
        else:
            try:
                client = _bounded_client(address, timeout)
            except Exception as error:  # noqa: BLE001 - a foreign peer fails in many ways
                raise SchedulerUnreachable(
                    f"{address}: not a Dask scheduler, or it did not answer within "
                    f"{timeout:g} s ({_reason(error)})") from None
        futures = {}
        try:
            calibration = os.path.abspath(calibration_path)
            for source, target in jobs:
                future = client.submit(apply_file, calibration, os.path.abspath(source),
                                       os.path.abspath(target), options, pure=False)
                futures[future] = (source, target)
            pending = set(futures)
            while pending:
                if stop is not None and stop.is_set():
                    client.cancel(list(pending))
                    for future in pending:
                        yield Outcome(*futures[future])
                    break
                try:
                    done, pending = wait(pending, timeout=_STOP_POLL,
                                         return_when="FIRST_COMPLETED")
                except TimeoutError:  # nothing finished yet: look at stop again
                    continue
                for future in done:
                    yield _dask_outcome(future, *futures[future])
        finally:
            if client is not address:
                client.close(timeout=timeout)


_SHORTEST_KEEPALIVE = 11.0  # seconds

# How often a Dask batch looks whether it was stopped while it waits.
_STOP_POLL = 0.5  # seconds


def _dask_outcome(future, source, target):
    """The Outcome a finished Dask task gives; a task that failed on the
    cluster (a worker lost, say) is a failed Outcome."""
    try:
        return future.result()
    except Exception as error:  # noqa: BLE001 - the batch goes on without it
        return Outcome(source, target, error=_message(source, error))


def _reason(error):
    """What a failed connection says; a peer speaking another protocol makes
    Dask fail in ways (assertions, huge allocations) that say nothing useful."""
    if isinstance(error, TimeoutError):
        return "no answer"
    if isinstance(error, OSError) and str(error):
        return str(error).splitlines()[0]
    return "its answers are not a Dask scheduler's"
