"""Reading photographs: the one place that decides how a file becomes pixels.

OpenCV reads 8- and 16-bit PNG, TIFF and JPEG (and whatever else it knows);
tifffile reads the TIFFs that OpenCV cannot; rawpy (LibRaw) develops camera raw
files. Every photograph comes back as BGR pixels, uint8 or uint16, with its bit
depth and a line saying how the values came about::

    photo = read_photo("chart.dng")
    photo.pixels.dtype, photo.bit_depth   # uint16, 16
    print(photo.development)

Every photograph is turned as its orientation tag says (EXIF in a JPEG, the
TIFF tag in a TIFF), by whichever library read it. Everything that cannot be
read whole is refused with an `UnreadablePhoto` naming the file: missing
files, folders, files this user may not read, greyscale images, sample types
other than 8- or 16-bit integers, TIFFs that hold several images (which one
is the photograph is not ours to guess), and damaged files (a JPEG that stops
before its end-of-image marker, which OpenCV's decoder would only warn
about).
"""

import dataclasses
import os
import re

import cv2
import numpy as np
import rawpy
import tifffile

import _spectrova

RAW_DEMOSAIC = "AHD"

RAW_DEVELOPMENT = (
    "demosaiced by LibRaw with AHD; linear (gamma 1, no tone curve); the camera's "
    "black level subtracted and its white level scaled to 65535; highlights clipped; "
    "no auto-brightness; no white balance (all four multipliers 1); no colour matrix "
    "(the camera's own RGB); 16 bits per channel; turned as the camera recorded"
)

ENCODED_DEVELOPMENT = "as encoded in the file"

# Camera raw files by extension. TIFF-shaped raws (DNG, CR2, NEF, ARW, ...) also
# go to LibRaw when named otherwise, if their first directory carries a DNG version.
RAW_SUFFIXES = frozenset(
    ".3fr .ari .arw .bay .cap .cr2 .cr3 .crw .dcr .dcs .dng .erf .fff .iiq .k25 .kdc "
    ".mdc .mef .mos .mrw .nef .nrw .orf .ori .pef .raf .raw .rw2 .rwl .rwz .sr2 .srf "
    ".srw .x3f".split()
)

_TIFF_MAGIC = (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+")
_JPEG_MAGIC = b"\xff\xd8\xff"
_DNG_VERSION_TAG = 50706
# ANYDEPTH keeps 16 bits, ANYCOLOR keeps grey as grey and drops alpha; unlike
# UNCHANGED both still turn a JPEG as its EXIF orientation says.
_OPENCV_FLAGS = cv2.IMREAD_ANYDEPTH | cv2.IMREAD_ANYCOLOR
_ORIENTATION_TAG = 274


class UnreadablePhoto(_spectrova.Error, OSError):
    """A photograph that cannot be read whole; the message names the file."""


@dataclasses.dataclass(frozen=True)
class Photo:
    """A photograph as read: BGR pixels (H, W, 3) of uint8 or uint16, their bit
    depth (8 or 16), the library that read them and how they were developed."""

    pixels: np.ndarray
    bit_depth: int
    reader: str
    development: str


def read_photo(path):
    """Reads the photograph at path; raises UnreadablePhoto when it cannot be
    read whole as a colour photograph of 8 or 16 bits per channel."""
    path = os.fspath(path)
    if os.path.isdir(path):
        raise UnreadablePhoto(f"{path}: is a folder, not a photograph")
    if not os.path.isfile(path):
        raise UnreadablePhoto(f"{path}: no such file")
    try:
        with open(path, "rb") as file:
            head = file.read(16)
    except OSError as error:
        raise UnreadablePhoto(f"{path}: cannot be read ({error.strerror})") from error
    tiff = _tiff_layout(path) if head.startswith(_TIFF_MAGIC) else None
    if (tiff and tiff.kind == "dng") or os.path.splitext(path)[1].lower() in RAW_SUFFIXES:
        return _develop_raw(path)
    if tiff and tiff.images > 1:
        raise UnreadablePhoto(f"{path}: is a TIFF of {tiff.images} images; one photograph per "
                              "file is needed")
    if head.startswith(_JPEG_MAGIC):
        _require_complete_jpeg(path)
    pixels = None
    if tiff is None:
        pixels = cv2.imread(path, _OPENCV_FLAGS)
    elif tiff.kind != "planar":
        pixels = _decode_as_stored(path, tiff)
    reader = "OpenCV"
    if pixels is None and tiff is not None:
        pixels, reader = _read_tiff(path), "tifffile"
    if pixels is None or pixels.size == 0:
        raise UnreadablePhoto(f"{path}: cannot be read as an image")
    if tiff is not None:
        pixels = _oriented(pixels, tiff.orientation)
    return _checked(path, pixels, reader, ENCODED_DEVELOPMENT)


def _checked(path, pixels, reader, development):
    if pixels.ndim == 2 or pixels.shape[2] < 3:
        raise UnreadablePhoto(f"{path}: is a greyscale image; a colour photograph is needed")
    if pixels.dtype not in (np.uint8, np.uint16):
        raise UnreadablePhoto(
            f"{path}: has {pixels.dtype} samples; 8- or 16-bit integer samples are needed"
        )
    bit_depth = 8 * pixels.dtype.itemsize
    return Photo(np.ascontiguousarray(pixels[:, :, :3]), bit_depth, reader, development)


@dataclasses.dataclass(frozen=True)
class _TiffLayout:
    kind: str  # "dng" for a raw DNG, "planar" for samples stored plane by plane
    # (which OpenCV reads as if they were interleaved), else "tiff"
    orientation: int = 1  # the TIFF tag: 1 as stored, 2 to 8 mirrored and/or turned
    images: int = 1  # full-resolution images (reduced ones, thumbnails, not counted)
    orientation_at: int | None = None  # the tag's value's offset in the file
    byteorder: str = "little"


def _tiff_layout(path):
    try:
        with tifffile.TiffFile(path) as tiff:
            page = tiff.pages[0]
            if _DNG_VERSION_TAG in page.tags:
                return _TiffLayout("dng")
            orientation = page.tags.get(_ORIENTATION_TAG)
            images = sum(not image.is_reduced for image in tiff.pages)
            kind = "planar" if page.planarconfig == tifffile.PLANARCONFIG.SEPARATE else "tiff"
            if not orientation:
                return _TiffLayout(kind, images=images)
            return _TiffLayout(kind, int(orientation.value), images, orientation.valueoffset,
                               "little" if tiff.byteorder == "<" else "big")
    except (tifffile.TiffFileError, ValueError, OSError, IndexError):
        return _TiffLayout("tiff")  # OpenCV and tifffile will say what is wrong with it


def _decode_as_stored(path, tiff):
    """OpenCV's decoding of a TIFF as stored. OpenCV turns some orientations
    itself and fails on others (with a dump on the console), so it is given
    the file with its orientation tag set to 1, and the one turn is ours."""
    if tiff.orientation == 1:
        return cv2.imread(path, _OPENCV_FLAGS)
    with open(path, "rb") as file:
        data = bytearray(file.read())
    data[tiff.orientation_at:tiff.orientation_at + 2] = (1).to_bytes(2, tiff.byteorder)
    return cv2.imdecode(np.frombuffer(data, np.uint8), _OPENCV_FLAGS)


def _oriented(pixels, orientation):
    """Pixels stored with a TIFF/EXIF orientation, as they are to be seen:
    2, 4, 5 and 7 mirror, 3 turns by 180 degrees, 5 to 8 swap rows and columns
    (6: turned clockwise, 8: anticlockwise)."""
    if orientation in (5, 6, 7, 8):
        pixels = pixels.swapaxes(0, 1)
    flip_rows = orientation in (3, 4, 7, 8)
    flip_columns = orientation in (2, 3, 6, 7)
    return np.ascontiguousarray(pixels[::-1 if flip_rows else 1, ::-1 if flip_columns else 1])


def _develop_raw(path):
    try:
        with rawpy.imread(path) as raw:
            rgb = raw.postprocess(
                demosaic_algorithm=getattr(rawpy.DemosaicAlgorithm, RAW_DEMOSAIC),
                gamma=(1, 1),
                no_auto_bright=True,
                use_camera_wb=False,
                use_auto_wb=False,
                user_wb=[1.0, 1.0, 1.0, 1.0],
                output_color=rawpy.ColorSpace.raw,
                output_bps=16,
            )
    except (rawpy.LibRawError, OSError, ValueError) as error:
        raise UnreadablePhoto(f"{path}: cannot be read as a camera raw file ({_reason(error)})") \
            from error
    version = ".".join(str(v) for v in rawpy.libraw_version)
    return _checked(path, rgb[:, :, ::-1], f"rawpy (LibRaw {version})", RAW_DEVELOPMENT)


def _reason(error):
    text = error.args[0] if error.args else str(error)
    return text.decode(errors="replace") if isinstance(text, bytes) else str(text)


def _read_tiff(path):
    """The first image of a TIFF that OpenCV cannot read, as BGR or grey."""
    try:
        with tifffile.TiffFile(path) as tiff:
            series = tiff.series[0]
            pixels = series.asarray()
            axes = series.axes
    except Exception:  # noqa: BLE001 - each codec raises its own errors on damaged data
        return None
    if axes.startswith("S") and pixels.ndim == 3:  # planar: samples first
        pixels = np.moveaxis(pixels, 0, -1)
    if pixels.ndim == 3 and pixels.shape[2] >= 3:
        pixels = pixels[:, :, 2::-1]  # RGB to BGR, alpha dropped
    return pixels if pixels.ndim in (2, 3) else None


# A marker: 0xFF followed by a code that is neither a stuffed zero nor a
# restart marker, which both belong to entropy-coded data, nor a fill byte.
# (Written without a repeat, which makes the search ten times slower.)
_MARKER = re.compile(rb"\xff[^\x00\xd0-\xd7\xff]")
_STANDALONE = frozenset(range(0xD0, 0xD9)) | {0x01}


def _require_complete_jpeg(path):
    """Walks the primary image's segments to its end-of-image marker; thumbnails
    sit inside APP segments and are skipped with them."""
    with open(path, "rb") as file:
        data = file.read()
    position = 2  # after the start-of-image marker
    while True:
        match = _MARKER.match(data, position)
        if match is None:
            # Entropy-coded data runs until the next marker.
            match = _MARKER.search(data, position)
            if match is None:
                break
        code = match.group()[1]
        if code == 0xD9:
            return
        position = match.end()
        if code in _STANDALONE:
            continue
        if position + 2 > len(data):
            break
        position += int.from_bytes(data[position:position + 2], "big")
    raise UnreadablePhoto(f"{path}: the JPEG data stops before its end (a damaged or "
                          "truncated file)")
