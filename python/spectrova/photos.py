"""Reading photographs: the one place that decides how a file becomes pixels.

OpenImageIO (through the native module) reads 8- and 16-bit PNG, TIFF and
JPEG, and OpenEXR; rawpy (LibRaw) develops camera raw files. Every photograph
comes back as BGR pixels, uint8 or uint16, with its bit depth, a line saying
how the values came about, and the file's metadata (EXIF, XMP, GPS, ICC
profile), which the writer carries into the output::

    photo = read_photo("chart.dng")
    photo.pixels.dtype, photo.bit_depth   # uint16, 16
    print(photo.development)
    photo.white_balance                   # ("as-shot", (2.1, 1.0, 1.4))

A raw file is white-balanced as raw developers (RawTherapee, darktable,
Lightroom) do before their input profile: each camera channel multiplied by
the camera's as-shot multipliers (from its white-balance tag, AsShotNeutral in
a DNG), or by fixed multipliers given, or by none
(``white_balance=None``). A raw file that records no white balance is
developed without one.

Every photograph is turned once, as its orientation tag says (EXIF in a JPEG,
the TIFF tag in a TIFF). An OpenEXR file holds scene-linear half or float
values: they are clipped to [0, 1] and held at 16 bits, as a linear
development of a raw file is.

A photograph whose embedded profile says its values are not a camera's RGB
(Adobe RGB, Display P3, a greyscale profile) is read with a `NotCameraRGB`
warning naming the file: a calibration fitted on such values or applied to
them maps another space than the camera's. A CMYK file is refused: its values
are inks separated for a printer, which no camera records.

Everything that cannot be read whole is refused with an `UnreadablePhoto`
naming the file: missing files, folders, files this user may not read,
greyscale images, sample types other than 8- or 16-bit integers (and
OpenEXR's floats), TIFFs that hold several images (which one is the
photograph is not ours to guess), and damaged files (a JPEG that stops before
its end-of-image marker, which libjpeg only warns about).
"""

import dataclasses
import math
import os
import re
import stat
import struct
import warnings

import numpy as np
import rawpy

import _spectrova

RAW_DEMOSAIC = "AHD"

RAW_DEVELOPMENT = (
    "demosaiced by LibRaw with AHD; linear (gamma 1, no tone curve); the camera's "
    "black level subtracted and its white level scaled to 65535; white-balanced as "
    "raw developers do (each channel times the camera's as-shot multiplier, green 1, "
    "or the calibration's fixed ones); highlights clipped; no auto-brightness; no "
    "colour matrix (the camera's own RGB); 16 bits per channel; turned as the camera "
    "recorded"
)

# How a raw file is white-balanced unless told otherwise: by its own as-shot
# multipliers, the calibration file's rule of the same name.
AS_SHOT = "as-shot"
# The rule of a calibration whose raw files were balanced by fixed multipliers.
FIXED = "chart"

ENCODED_DEVELOPMENT = "as encoded in the file"

EXR_DEVELOPMENT = ("scene-linear values of an OpenEXR file, clipped to [0, 1] and held at "
                   "16 bits per channel")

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
_NEW_SUBFILE_TYPE_TAG = 254
_REDUCED_IMAGE = 1  # NewSubfileType's bit for a reduced-resolution copy


class UnreadablePhoto(_spectrova.Error, OSError):
    """A photograph that cannot be read whole; the message names the file."""


class NotCameraRGB(UserWarning):
    """A photograph whose embedded profile says its values are not a camera's RGB."""


@dataclasses.dataclass(frozen=True)
class Photo:
    """A photograph as read: BGR pixels (H, W, 3) of uint8 or uint16, their bit
    depth (8 or 16), the library that read them, how they were developed, and
    what the file says besides its pixels (EXIF, XMP, GPS, ICC profile), as a
    `_spectrova.PictureMetadata`."""

    pixels: np.ndarray
    bit_depth: int
    reader: str
    development: str
    # Named, not looked up, here: _spectrova.PictureMetadata loads OpenImageIO.
    metadata: "_spectrova.PictureMetadata" = dataclasses.field(
        default_factory=lambda: _spectrova.PictureMetadata(), compare=False, repr=False)
    # A raw file's white balance as developed: (rule, (red, green, blue)), the
    # rule AS_SHOT, FIXED, or "" for none (multipliers 1); None for other files.
    white_balance: tuple | None = None


def white_balance_of(solver):
    """What read_photo's white_balance is for raw files that a calibration is
    applied to: the shot's own as-shot multipliers, the calibration's fixed
    ones, or none for a calibration that records no white balance."""
    rule, multipliers = solver.get_white_balance()
    if rule == AS_SHOT:
        return AS_SHOT
    return multipliers if rule else None


def raw_white_cct(path, raw_neutral):
    """The correlated colour temperature (K, McCamy's) of the light whose white
    the raw file at path records as raw_neutral (red, green, blue), through the
    file's own colour matrix as LibRaw derives it: camera values times its
    daylight multipliers, then its camera-to-sRGB matrix; None when the file
    has no colour matrix."""
    with rawpy.imread(os.fspath(path)) as raw:
        to_srgb = np.asarray(raw.color_matrix, dtype=float)[:, :3]
        daylight = np.asarray(raw.daylight_whitebalance[:3], dtype=float)
    if not np.any(to_srgb) or not np.all(daylight > 0):
        return None
    xyz = _SRGB_TO_XYZ @ (to_srgb @ (daylight * np.asarray(raw_neutral, dtype=float)))
    x, y = xyz[:2] / xyz.sum()
    n = (x - 0.3320) / (0.1858 - y)  # McCamy (1992)
    return float(449 * n**3 + 3525 * n**2 + 6823.3 * n + 5520.33)


# Linear sRGB (D65) to CIE XYZ, IEC 61966-2-1.
_SRGB_TO_XYZ = np.array([[0.4124, 0.3576, 0.1805],
                         [0.2126, 0.7152, 0.0722],
                         [0.0193, 0.1192, 0.9505]])


def camera_name(photo):
    """The camera that took a photograph, "Make Model" as its EXIF or raw file
    names it (the model alone when it starts with the make, as many makers'
    do), or None when the file names neither. Double quotes and line breaks,
    which no profile's name may hold, are left out."""
    attributes = photo.metadata.attributes()
    make, model = (" ".join(attributes.get(key, "").split()) for key in ("Make", "Model"))
    if model.lower().startswith(make.lower()):
        make = ""
    name = " ".join(part for part in (make, model) if part).replace('"', "")
    return name or None


def read_photo(path, *, max_pixels=None, white_balance=AS_SHOT):
    """Reads the photograph at path; raises UnreadablePhoto when it cannot be
    read whole as a colour photograph of 8 or 16 bits per channel, or when its
    header says it has more than max_pixels pixels (width times height, default
    spectrova.DEFAULT_MAX_PIXELS; checked before any pixel is decoded). A raw file is white-balanced by
    white_balance: AS_SHOT (its own multipliers), three multipliers (red,
    green, blue), or None (none); other files ignore it."""
    path = os.fspath(path)
    if max_pixels is None:
        max_pixels = _spectrova.DEFAULT_MAX_PIXELS
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        raise UnreadablePhoto(f"{path}: no such file") from None
    except OSError as error:
        raise UnreadablePhoto(f"{path}: cannot be read ({error.strerror})") from error
    if stat.S_ISDIR(mode):
        raise UnreadablePhoto(f"{path}: is a folder, not a photograph")
    if not stat.S_ISREG(mode):
        # A FIFO would block the reader and a device never end.
        raise UnreadablePhoto(f"{path}: is not a regular file")
    try:
        with open(path, "rb") as file:
            head = file.read(16)
    except OSError as error:
        raise UnreadablePhoto(f"{path}: cannot be read ({error.strerror})") from error
    tiff = _tiff_layout(path) if head.startswith(_TIFF_MAGIC) else None
    if (tiff and tiff.kind == "dng") or os.path.splitext(path)[1].lower() in RAW_SUFFIXES:
        return _develop_raw(path, max_pixels, white_balance)
    if tiff and tiff.images > 1:
        raise UnreadablePhoto(f"{path}: is a TIFF of {tiff.images} images; one photograph per "
                              "file is needed")
    if head.startswith(_JPEG_MAGIC):
        _require_complete_jpeg(path)
    try:
        pixels, stored, kind, metadata = _spectrova.read_picture(path, max_pixels=max_pixels,
                                                                 floats_at_16_bits=True)
    except ValueError as error:  # read, and not a photograph we take
        raise UnreadablePhoto(f"{path}: {error}") from error
    except RuntimeError as error:
        raise UnreadablePhoto(f"{path}: cannot be read as an image") from error
    if metadata.cmyk:
        raise UnreadablePhoto(f"{path}: is a CMYK image, whose values are printing inks; a "
                              "camera's RGB photograph is needed")
    development = ENCODED_DEVELOPMENT
    if kind == "openexr" and stored in ("float16", "float32"):
        # Read as 16-bit levels: clipped to [0, 1], NaN to 0, rounded half to even.
        development = EXR_DEVELOPMENT
    elif stored not in ("uint8", "uint16"):
        raise UnreadablePhoto(
            f"{path}: has {stored} samples; 8- or 16-bit integer samples are needed")
    if metadata.foreign_colour:
        warnings.warn(f"{path}: {metadata.foreign_colour}; spectrova takes the values as the "
                      "camera's own RGB", NotCameraRGB, stacklevel=2)
    return _checked(path, pixels, "OpenImageIO", development, metadata)


def _checked(path, pixels, reader, development, metadata=None):
    if pixels.ndim == 2 or pixels.shape[2] < 3:
        raise UnreadablePhoto(f"{path}: is a greyscale image; a colour photograph is needed")
    bit_depth = 8 * pixels.dtype.itemsize
    return Photo(np.ascontiguousarray(pixels[:, :, :3]), bit_depth, reader, development,
                 metadata if metadata is not None else _spectrova.PictureMetadata())


@dataclasses.dataclass(frozen=True)
class _TiffLayout:
    kind: str  # "dng" for a raw DNG, else "tiff"
    images: int = 1  # full-resolution images (reduced ones, thumbnails, not counted)


def _tiff_layout(path):
    """Tells a raw DNG (its first directory carries a DNG version) from a TIFF,
    and counts a TIFF's full-resolution images: the directories of its chain
    not marked as reduced-resolution copies in their NewSubfileType."""
    directories = []
    try:
        with open(path, "rb") as file:
            for directory in _tiff_directories(file):
                directories.append(directory)
    except (OSError, ValueError, struct.error):
        pass  # the directories read so far; OpenImageIO will say what is wrong
    if not directories:
        return _TiffLayout("tiff")
    if _DNG_VERSION_TAG in directories[0][0]:
        return _TiffLayout("dng")
    return _TiffLayout("tiff", sum(not subfile_type & _REDUCED_IMAGE
                                   for _, subfile_type in directories))


def _tiff_directories(file):
    """Yields (tags, NewSubfileType) of each directory in a TIFF's chain, classic
    or BigTIFF, in either byte order; a chain that loops back ends there."""
    size = os.fstat(file.fileno()).st_size
    head = file.read(16)
    order = "little" if head[:2] == b"II" else "big"
    prefix = "<" if order == "little" else ">"
    if head[2:4] == (43).to_bytes(2, order):  # BigTIFF: 64-bit counts and offsets
        count, entry, offset = (struct.Struct(prefix + f) for f in ("Q", "HHQ8s", "Q"))
        position = offset.unpack_from(head, 8)[0]
    else:
        count, entry, offset = (struct.Struct(prefix + f) for f in ("H", "HHI4s", "I"))
        position = offset.unpack_from(head, 4)[0]
    seen = set()
    while position and position not in seen:
        seen.add(position)
        file.seek(position)
        entries = count.unpack(file.read(count.size))[0]
        length = entries * entry.size + offset.size
        if position + count.size + length > size:
            raise ValueError("a directory runs past the end of the file")
        block = file.read(length)
        tags, subfile_type = set(), 0
        for tag, kind, _, value in entry.iter_unpack(block[:-offset.size]):
            tags.add(tag)
            if tag == _NEW_SUBFILE_TYPE_TAG and kind in (3, 4):  # SHORT or LONG
                subfile_type = int.from_bytes(value[:2 if kind == 3 else 4], order)
        yield tags, subfile_type
        position = offset.unpack_from(block, length - offset.size)[0]


def _as_shot(raw):
    """The camera's as-shot multipliers (red, green, blue), green 1; all 1 when
    the file records none (LibRaw then gives zeros)."""
    red, green, blue = raw.camera_whitebalance[:3]
    if not all(math.isfinite(m) and m > 0 for m in (red, green, blue)):
        return (1.0, 1.0, 1.0)
    return (red / green, 1.0, blue / green)


def _multipliers(white_balance):
    """Three multipliers given as read_photo's white_balance, checked."""
    try:
        values = tuple(float(m) for m in white_balance)
    except (TypeError, ValueError):
        values = ()
    if len(values) != 3 or not all(math.isfinite(m) and m > 0 for m in values):
        raise ValueError(f"white_balance must be {AS_SHOT!r}, None or three multipliers above "
                         f"0, not {white_balance!r}")
    return values


def _develop_raw(path, max_pixels, white_balance):
    if white_balance is None:
        rule, multipliers = "", (1.0, 1.0, 1.0)
    elif isinstance(white_balance, str) and white_balance == AS_SHOT:
        rule, multipliers = AS_SHOT, None
    else:
        rule, multipliers = FIXED, _multipliers(white_balance)
    try:
        with rawpy.RawPy() as raw:
            raw.open_file(path)  # the header, no pixel decoded yet
            width, height = raw.sizes.raw_width, raw.sizes.raw_height
            if width * height > max_pixels:
                raise UnreadablePhoto(f"{path}: is {width} x {height} pixels, more than the "
                                      f"limit of {max_pixels}")
            raw.unpack()
            _check_raw_levels(path, raw)
            multipliers = multipliers or _as_shot(raw)
            # LibRaw divides the multipliers by the smallest before it scales and
            # clips; times that smallest, the values are the raw ones times the
            # multipliers, clipped where the least amplified channel saturates.
            rgb = raw.postprocess(
                demosaic_algorithm=getattr(rawpy.DemosaicAlgorithm, RAW_DEMOSAIC),
                gamma=(1, 1),
                no_auto_bright=True,
                use_camera_wb=False,
                use_auto_wb=False,
                user_wb=[*multipliers, multipliers[1]],
                output_color=rawpy.ColorSpace.raw,
                output_bps=16,
            )
    except UnreadablePhoto:
        raise
    except (rawpy.LibRawError, OSError, ValueError) as error:
        raise UnreadablePhoto(f"{path}: cannot be read as a camera raw file ({_reason(error)})") \
            from error
    smallest = min(multipliers)
    if smallest < 1:
        rgb = np.rint(rgb * smallest).astype(np.uint16)
    version = ".".join(str(v) for v in rawpy.libraw_version)
    photo = _checked(path, rgb[:, :, ::-1], f"rawpy (LibRaw {version})", RAW_DEVELOPMENT,
                     _spectrova.read_picture_metadata(path))
    return dataclasses.replace(photo, white_balance=(rule, multipliers))


def _check_raw_levels(path, raw):
    """Refuses a raw file whose white level, as LibRaw reads it, is not above its
    black level: nothing in it could be brighter than black."""
    black = max(raw.black_level_per_channel)
    if raw.white_level <= black:
        raise UnreadablePhoto(f"{path}: the raw's levels are implausible: white level "
                              f"{raw.white_level} is not above black level {black}")


def _reason(error):
    text = error.args[0] if error.args else str(error)
    return text.decode(errors="replace") if isinstance(text, bytes) else str(text)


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
