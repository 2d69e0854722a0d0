"""Writing a command's outputs as one transaction, the way git writes its lock
files: every output is checked before any work, staged beside its target,
written, flushed to the disk and checked; the targets are replaced only once
every one of them is complete, and on any failure the staged files are
removed and every old file stays as it was::

    outputs = [Output("-o", "camera.yml", lambda path: solver.save(path)),
               Output("--cube", "camera.cube", lambda path: write_cube(solver, path))]
    check_outputs(outputs, inputs=["chart.jpg"])   # before reading or fitting anything
    ...                                            # the fit makes solver
    written = write_outputs(outputs)               # all replaced, or none

Refused before any work: an output that exists and is not a regular file (a
folder, a device, a FIFO, a symlink whose final target is one of these), an
output in a folder that is missing (unless the output makes its folder) or
cannot be written into (`UnwritableOutput`); an output that names an input,
directly or through any link, and two outputs that land on the same file
(`ConflictingOutputs`). A write that fails or comes up short (a full disk, the
file-size limit, an I/O error) is an `UnwritableOutput` naming the target.

Staged files are named `.spectrova-<process id>-XXXXXXXX-<target name>`, the
target's name shortened from its start when the whole would be longer than
the folder takes (its extension, which writers choose the format by, stays).
A run killed before it could remove them leaves them, and `is_staged` tells
them apart. Staging into a folder removes the staged files there that a run
left which is gone: the process named in the file's name has exited and
the file has not changed for STALE_AFTER seconds. A live run's files (its
process exists) are never touched, whatever their age.
"""

import contextlib
import dataclasses
import os
import pathlib
import re
import stat
import tempfile
import threading
import time
from collections.abc import Callable

import _spectrova

STAGED_PREFIX = ".spectrova-"
# A staged file whose run is gone and that has not changed for this long is
# removed by the next run staging into its folder.
STALE_AFTER = 600.0  # seconds
_STAGED_OWNER = re.compile(re.escape(STAGED_PREFIX) + r"(\d+)-")
_RANDOM_PART = 8  # characters mkstemp puts between its prefix and suffix

# What the native writers raise when a file cannot be opened or written whole.
_NATIVE_WRITE_FAILURES = ("Failed while writing file: ", "Failed to open file for writing: ")


class UnwritableOutput(Exception):
    """An output that cannot be written; the message names it."""


class ConflictingOutputs(Exception):
    """Outputs that would overwrite an input or each other; the message names them."""


@dataclasses.dataclass(frozen=True)
class Output:
    """One file a command writes: the option that names it (for messages),
    its path, and write(path), which writes it at path (only called by
    write_outputs, once the command has made what it writes). make_folder:
    the target's folder is made when missing."""

    option: str
    target: str | os.PathLike
    write: Callable | None = None
    make_folder: bool = False


def is_utf8(name):
    """Whether a name (as Python decodes a file name, undecodable bytes as
    surrogates) is UTF-8, which the library's files and formats hold."""
    try:
        os.fspath(name).encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def shown(name):
    """A name as messages print it: bytes that are not UTF-8 as \\xNN."""
    return os.fsencode(name).decode("utf-8", "backslashreplace")


def is_staged(path):
    """Whether path is a file staged by an output transaction."""
    return pathlib.Path(path).name.startswith(STAGED_PREFIX)


def _run_is_gone(pid):
    """Whether no process pid exists (on this machine)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:  # it exists, run by someone else
        return False
    return False


def remove_stale_staged(folder, now=None):
    """Removes the files staged in folder by runs that are gone (see the
    module's text); returns their paths."""
    now = time.time() if now is None else now
    removed = []
    with contextlib.suppress(OSError), os.scandir(folder) as entries:
        for entry in entries:
            owner = _STAGED_OWNER.match(entry.name)
            if owner is None or int(owner.group(1)) == os.getpid():
                continue
            with contextlib.suppress(OSError):
                info = entry.stat(follow_symlinks=False)
                if (stat.S_ISREG(info.st_mode) and now - info.st_mtime > STALE_AFTER
                        and _run_is_gone(int(owner.group(1)))):
                    os.unlink(entry.path)
                    removed.append(entry.path)
    return removed


_swept = set()  # folders this process has cleared of stale staged files
_swept_lock = threading.Lock()


def _sweep_once(folder):
    """remove_stale_staged(folder), the first time this process stages there
    (a batch stages every photograph in one folder)."""
    with _swept_lock:
        if folder in _swept:
            return
        _swept.add(folder)
    remove_stale_staged(folder)


def _staged_affixes(folder, name):
    """mkstemp's prefix and suffix for a file staged in folder for the target
    name: the name cut from its start as far as the folder's longest name
    needs."""
    prefix = f"{STAGED_PREFIX}{os.getpid()}-"
    try:
        longest = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    room = longest - len(os.fsencode(prefix)) - _RANDOM_PART - 1
    while len(os.fsencode(name)) > room and len(name) > 1:
        name = name[1:]
    return prefix, "-" + name


def _identity(path):
    """(device, inode) of the file path ends at, through every link; None when
    there is none yet."""
    try:
        info = os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        return None
    return info.st_dev, info.st_ino


def _keys(path):
    """What identifies the file at path: the path its links resolve to, and
    the (device, inode) of what is there, which a hard link shares."""
    identity = _identity(path)
    return [os.path.realpath(path)] + ([identity] if identity else [])


_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
          (stat.S_ISSOCK, "a socket"))


def file_kind(mode):
    """What a file of this st_mode is that is not a regular file: "a folder",
    "a FIFO", ... (None for a regular file)."""
    if stat.S_ISREG(mode):
        return None
    return next((name for test, name in _KINDS if test(mode)), "not a regular file")


def _check_replaceable(output):
    target = os.fspath(output.target)
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        mode = None  # nothing there yet, or a link to nothing: the write makes it
    except OSError as error:
        raise UnwritableOutput(f"{output.option} {target}: cannot be written "
                               f"({error.strerror})") from error
    if mode is not None and not stat.S_ISREG(mode):
        kind = file_kind(mode)
        raise UnwritableOutput(f"{output.option} {target}: is {kind}, not a regular file; "
                               "nothing written")
    folder = os.path.dirname(os.path.realpath(target))
    if output.make_folder:
        # The nearest folder that exists is the one the new ones are made in.
        while not os.path.lexists(folder) and os.path.dirname(folder) != folder:
            folder = os.path.dirname(folder)
    if not os.path.isdir(folder):
        raise UnwritableOutput(f"{folder}: cannot write into this folder (No such file or "
                               "directory)")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise UnwritableOutput(f"{folder}: cannot write into this folder (Permission denied)")


def check_outputs(outputs, inputs=()):
    """Refuses outputs that cannot be written or that would overwrite an input
    or each other (see the module's text). Reads and writes nothing."""
    for output in outputs:
        _check_replaceable(output)
    named = {}  # identity -> (option or None for an input, path)
    for source in map(os.fspath, inputs):
        for key in _keys(source):
            named.setdefault(key, (None, source))
    for output in outputs:
        target = os.fspath(output.target)
        keys = _keys(target)
        for key in keys:
            if key in named:
                option, other = named[key]
                if option is None:
                    raise ConflictingOutputs(f"{output.option} {target} would overwrite the "
                                             f"input {other}")
                raise ConflictingOutputs(f"{option} and {output.option} name the same file "
                                         f"{target}")
        for key in keys:
            named[key] = (output.option, target)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _flush(path):
    """Flushes a written file to the disk, where a delayed write failure shows."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _reason(error):
    if isinstance(error, OSError):
        return error.strerror or str(error)
    return "the write failed or came up short"


def _write_failure(error):
    """Whether error says that a file could not be written (rather than that
    the data to write was wrong)."""
    return isinstance(error, OSError) or (
        isinstance(error, RuntimeError) and str(error).startswith(_NATIVE_WRITE_FAILURES))


class _Transaction:
    def __init__(self):
        self._staged = []  # (temporary, final path)
        self._made_folders = []

    def _make_folder(self, folder):
        missing = []
        while not os.path.isdir(folder):
            missing.append(folder)
            folder = folder.parent
        for made in reversed(missing):
            made.mkdir()
            self._made_folders.append(made)

    def stage(self, output):
        """A fresh path beside the target's final file (through any link) that
        keeps its name as suffix, so that writers choosing a format by
        extension still can."""
        final = pathlib.Path(os.path.realpath(output.target))
        if output.make_folder:
            self._make_folder(final.parent)
        _sweep_once(final.parent)
        prefix, suffix = _staged_affixes(final.parent, final.name)
        try:
            descriptor, temporary = tempfile.mkstemp(prefix=prefix, suffix=suffix,
                                                     dir=final.parent)
        except OSError as error:
            raise UnwritableOutput(f"{final.parent}: cannot write into this folder "
                                   f"({error.strerror})") from error
        os.close(descriptor)
        # mkstemp makes the file private; give it the permissions of any new file.
        os.chmod(temporary, 0o666 & ~_umask())
        self._staged.append((pathlib.Path(temporary), final))
        return temporary

    def commit(self):
        for temporary, final in self._staged:
            try:
                os.replace(temporary, final)
            except OSError as error:
                raise UnwritableOutput(f"{final}: cannot be replaced ({error.strerror})") \
                    from error
        for folder in {final.parent for _, final in self._staged}:
            with contextlib.suppress(OSError):  # not every file system syncs folders
                _flush(folder)
        self._staged.clear()
        self._made_folders.clear()

    def discard(self):
        for temporary, _ in self._staged:
            with contextlib.suppress(FileNotFoundError):
                temporary.unlink()
        for folder in reversed(self._made_folders):
            with contextlib.suppress(OSError):
                folder.rmdir()
        self._staged.clear()


def write_outputs(outputs):
    """Writes every output (output.write(staged path)), then replaces all
    the targets; returns their paths. On any failure nothing is replaced and
    the staged files are removed; a failed or short write raises
    UnwritableOutput naming the target."""
    transaction = _Transaction()
    try:
        for output in outputs:
            path = transaction.stage(output)
            try:
                output.write(path)
                _flush(path)
            except Exception as error:
                if not _write_failure(error):
                    raise
                raise UnwritableOutput(f"{output.target}: cannot be written "
                                       f"({_reason(error)}); nothing written") from error
        transaction.commit()
    finally:
        transaction.discard()
    return [os.fspath(output.target) for output in outputs]


def write_bytes(path, data):
    """Writes data to path, checking that every byte was written."""
    with open(path, "wb") as file:
        file.write(data)


def write_text(path, text):
    write_bytes(path, text.encode())


def check_picture(path, *, encoding, bit_depth):
    """Raises ValueError when the format path names cannot hold encoding at
    bit_depth (see _spectrova.check_picture_options)."""
    _spectrova.check_picture_options(os.fspath(path), encoding=encoding,
                                     bit_depth=bit_depth)


def write_picture(path, pixels, *, encoding, bit_depth, metadata=None, channels="rgb"):
    """Writes calibrated pixels (RGB, or BGR as apply_calibration gives them
    with channels="bgr") at path in the format its extension names
    (PNG, TIFF, OpenEXR or JPEG), tagged with its encoding (ICC profile, PNG's
    cICP, OpenEXR's chromaticities) and carrying metadata (a photograph's
    PictureMetadata: EXIF, XMP, GPS) with the orientation reset to 1 and the
    Software tag naming this spectrova. Encoded in memory and written here, so
    that a short write is seen (a TIFF is written by OpenImageIO itself)."""
    from spectrova import __version__

    data = _spectrova.encode_picture(os.fspath(path), pixels, encoding=encoding,
                                     bit_depth=bit_depth, channels=channels,
                                     metadata=metadata or _spectrova.PictureMetadata(),
                                     software=f"spectrova {__version__}")
    if data is not None:
        write_bytes(path, data)
