"""The one reader of photographs: which library reads what, the pixels and
depth it returns, and the files it refuses."""

import os
import struct
import subprocess
import zlib

import cv2
import numpy as np
import pytest
import tifffile

import _spectrova
from rendering import render_chart, write_dng
from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import lab_to_linear_srgb
from spectrova.photos import ENCODED_DEVELOPMENT, RAW_DEVELOPMENT, UnreadablePhoto, read_photo

import spectral  # noqa: E402  (on the path that rendering adds)

# BGR pixels that tell channels and levels apart; the 16-bit ones are not
# multiples of 257, so a pass through 8 bits would show.
BGR8 = (np.arange(6 * 8 * 3).reshape(6, 8, 3) * 1.7).astype(np.uint8)
BGR16 = (np.arange(6 * 8 * 3).reshape(6, 8, 3) * 451 + 3).astype(np.uint16)


def write_opencv(path, pixels):
    assert cv2.imwrite(str(path), pixels)


def write_tifffile(path, pixels, **options):
    tifffile.imwrite(path, pixels[:, :, ::-1], photometric="rgb", **options)


@pytest.mark.parametrize(
    "name, write, expected, reader",
    [
        ("8.png", lambda p: write_opencv(p, BGR8), BGR8, "OpenImageIO"),
        ("16.png", lambda p: write_opencv(p, BGR16), BGR16, "OpenImageIO"),
        ("16.tif", lambda p: write_opencv(p, BGR16), BGR16, "OpenImageIO"),
        ("alpha.png", lambda p: write_opencv(p, np.dstack([BGR16, BGR16[:, :, :1]])), BGR16,
         "OpenImageIO"),
        # Planes stored one after another.
        ("planar.tif", lambda p: tifffile.imwrite(p, np.moveaxis(BGR16[:, :, ::-1], -1, 0),
                                                  photometric="rgb", planarconfig="separate"),
         BGR16, "OpenImageIO"),
        ("lzma.tif", lambda p: write_tifffile(p, BGR16, compression="lzma"), BGR16, "OpenImageIO"),
        ("lzma-alpha.tif", lambda p: tifffile.imwrite(
            p, np.dstack([BGR16[:, :, ::-1], BGR16[:, :, :1]]), photometric="rgb",
            extrasamples=(2,), compression="lzma"), BGR16, "OpenImageIO"),
    ],
)
def test_encoded_files_are_read_at_their_depth(tmp_path, name, write, expected, reader):
    path = tmp_path / name
    write(path)
    photo = read_photo(path)
    assert photo.pixels.dtype == expected.dtype and photo.bit_depth == expected.itemsize * 8
    np.testing.assert_array_equal(photo.pixels, expected)
    assert (photo.reader, photo.development) == (reader, ENCODED_DEVELOPMENT)


def jpeg_with_thumbnail(tmp_path):
    """A JPEG whose APP1 segment carries a complete little JPEG, as EXIF
    thumbnails do: its end-of-image marker must not count as the photo's."""
    ok, thumbnail = cv2.imencode(".jpg", BGR8)
    ok, main = cv2.imencode(".jpg", render_chart((320, 240)))
    payload = b"Exif\x00\x00" + thumbnail.tobytes()
    app1 = b"\xff\xe1" + (len(payload) + 2).to_bytes(2, "big") + payload
    data = main.tobytes()
    return data[:2] + app1 + data[2:]


def progressive_jpeg_with_restarts(tmp_path):
    options = [cv2.IMWRITE_JPEG_PROGRESSIVE, 1, cv2.IMWRITE_JPEG_RST_INTERVAL, 4]
    return cv2.imencode(".jpg", render_chart((320, 240)), options)[1].tobytes()


def jpeg_with_fill_bytes(tmp_path):
    """Markers may be preceded by any number of 0xFF fill bytes."""
    data = jpeg_with_thumbnail(tmp_path)
    return data[:2] + b"\xff\xff\xff" + data[2:]


@pytest.mark.parametrize(
    "make", [jpeg_with_thumbnail, progressive_jpeg_with_restarts, jpeg_with_fill_bytes])
def test_complete_jpegs_are_read(tmp_path, make):
    path = tmp_path / "photo.jpg"
    path.write_bytes(make(tmp_path))
    photo = read_photo(path)
    assert photo.pixels.shape == (240, 320, 3) and photo.bit_depth == 8


@pytest.fixture
def damaged(tmp_path):
    """name -> path of a file cut to part of its length."""

    def cut(name, data, keep=0.6):
        path = tmp_path / name
        path.write_bytes(data[: int(len(data) * keep)])
        return path

    return cut


def encoded(suffix, pixels):
    return cv2.imencode(suffix, pixels)[1].tobytes()


def lzma_tiff(tmp_path):
    write_tifffile(tmp_path / "whole.tif", BGR16, compression="lzma", rowsperstrip=2)
    return (tmp_path / "whole.tif").read_bytes()


def dng_bytes(tmp_path):
    write_dng(tmp_path / "whole.dng", render_chart((64, 48), bit_depth=16))
    return (tmp_path / "whole.dng").read_bytes()


def claiming(suffix, width, height):
    """An 8 x 6 picture whose header says it is width x height: its pixels
    would take gigabytes, its file a few hundred bytes."""
    data = bytearray(encoded(suffix, BGR8))
    if suffix == ".jpg":
        frame = data.index(b"\xff\xc0") + 5  # the baseline frame header: height, then width
        data[frame:frame + 4] = struct.pack(">HH", height, width)
    else:
        data[16:24] = struct.pack(">II", width, height)  # IHDR's fields, then its CRC
        data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
    return bytes(data)


def oiiotool_exr(tmp_path, name, data_format="half", parts=1):
    """An OpenEXR file made by oiiotool: parts copies of a grey picture, with
    samples of data_format."""
    single = tmp_path / f"single-{data_format}.exr"
    subprocess.run(["oiiotool", "--pattern", "constant:color=0.5,0.5,0.5", "8x6", "3", "-d",
                    data_format, "-o", str(single)], check=True)
    path = tmp_path / name
    subprocess.run(["oiiotool", *[str(single)] * parts, *(["--siappend"] if parts > 1 else []),
                    "-o", str(path)], check=True)
    return path


def fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo.png")
    return tmp_path / "fifo.png"


def dng_of_levels(tmp_path, black, white):
    write_dng(tmp_path / "levels.dng", render_chart((64, 48), bit_depth=16), black=black,
              white=white)
    return tmp_path / "levels.dng"


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda d, t: t / "missing.png", "missing.png: no such file"),
        (lambda d, t: fifo(t), "fifo.png: is not a regular file"),
        (lambda d, t: "/dev/zero", "/dev/zero: is not a regular file"),
        (lambda d, t: d("huge.jpg", claiming(".jpg", 60000, 60000), 1),
         "huge.jpg: is 60000 x 60000 pixels, more than the limit of 1000000000"),
        (lambda d, t: d("huge.png", claiming(".png", 30000, 40000), 1),
         "huge.png: is 30000 x 40000 pixels, more than the limit of 1000000000"),
        (lambda d, t: oiiotool_exr(t, "parts.exr", parts=2),
         "parts.exr: holds 2 images; one photograph per file is needed"),
        (lambda d, t: oiiotool_exr(t, "uint.exr", "uint32"),
         "uint.exr: is an OpenEXR file of uint32 samples; half or float samples are needed"),
        # LibRaw takes a white level of 0 for none given, and the largest value.
        (lambda d, t: dng_of_levels(t, 65535, 0),
         "levels.dng: the raw's levels are implausible: white level 65535 is not above black "
         "level 65535"),
        (lambda d, t: dng_of_levels(t, 60000, 1000),
         "levels.dng: the raw's levels are implausible: white level 1000 is not above black "
         "level 60000"),
        (lambda d, t: t, ": is a folder, not a photograph"),
        (lambda d, t: d("notes.png", b"not an image", 1), "notes.png: cannot be read as an image"),
        (lambda d, t: d("cut.jpg", jpeg_with_thumbnail(t)),
         "cut.jpg: the JPEG data stops before its end (a damaged or truncated file)"),
        (lambda d, t: d("cut.png", encoded(".png", BGR16)), "cut.png: cannot be read as an image"),
        (lambda d, t: d("cut.tif", encoded(".tif", BGR16), 0.5),
         "cut.tif: cannot be read as an image"),
        (lambda d, t: d("grey.png", encoded(".png", BGR16[:, :, 0]), 1),
         "grey.png: is a greyscale image; a colour photograph is needed"),
        (lambda d, t: d("cut-lzma.tif", lzma_tiff(t)), "cut-lzma.tif: cannot be read as an image"),
        (lambda d, t: d("grey.jpg", encoded(".jpg", BGR8[:, :, 0]), 1),
         "grey.jpg: is a greyscale image; a colour photograph is needed"),
        (lambda d, t: d("float.tif", encoded(".tif", BGR16.astype(np.float32)), 1),
         "float.tif: has float32 samples; 8- or 16-bit integer samples are needed"),
        (lambda d, t: d("cut.dng", dng_bytes(t), 0.5),
         "cut.dng: cannot be read as a camera raw file (Input/output error)"),
        (lambda d, t: d("notes.nef", b"not a raw file", 1),
         "notes.nef: cannot be read as a camera raw file"),
    ],
)
def test_unreadable_photographs_are_refused_by_name(tmp_path, damaged, make, message):
    path = make(damaged, tmp_path)
    with pytest.raises(UnreadablePhoto) as raised:
        read_photo(path)
    assert str(raised.value).startswith(str(path) + ":")
    assert message in str(raised.value)


@pytest.mark.parametrize("name, write", [("chart.png", write_opencv), ("chart.dng", write_dng)])
def test_the_pixel_limit_is_the_callers(tmp_path, name, write):
    """A photograph of 64 x 48 pixels is read up to a limit of exactly that many."""
    path = tmp_path / name
    write(path, render_chart((64, 48), bit_depth=16))
    assert read_photo(path, max_pixels=64 * 48).pixels.shape[:2] == (48, 64)
    with pytest.raises(UnreadablePhoto) as raised:
        read_photo(path, max_pixels=64 * 48 - 1)
    assert str(raised.value) == f"{path}: is 64 x 48 pixels, more than the limit of 3071"


@pytest.mark.parametrize("name", ["chart.dng", "chart.tif"])
def test_a_dng_is_developed_linear_in_camera_rgb(tmp_path, name):
    rendered = render_chart((256, 192), noise=0.0, bit_depth=16)
    write_dng(tmp_path / name, rendered)
    photo = read_photo(tmp_path / name)
    assert photo.reader.startswith("rawpy (LibRaw ")
    assert (photo.bit_depth, photo.development) == (16, RAW_DEVELOPMENT)
    assert photo.pixels.dtype == np.uint16 and photo.pixels.shape == rendered.shape
    # Inside flat regions demosaicing restores the rendered values: no white
    # balance, no matrix, no curve, no brightening.
    window = np.ones((5, 5), np.uint8)
    spread = cv2.dilate(rendered, window).astype(int) - cv2.erode(rendered, window)
    flat = (spread < 64).all(axis=2)
    assert flat.sum() > 3000
    difference = np.abs(photo.pixels.astype(int) - rendered)[flat]
    assert np.percentile(difference, 99) <= 2


# How each orientation shows the stored pixels (EXIF and TIFF define them
# alike); a JPEG and a TIFF must be turned the same.
SHOWN = {
    1: lambda p: p,
    2: lambda p: p[:, ::-1],
    3: lambda p: p[::-1, ::-1],
    4: lambda p: p[::-1],
    5: lambda p: p.swapaxes(0, 1),
    6: lambda p: np.rot90(p, -1),
    7: lambda p: np.rot90(p, -1)[::-1],
    8: lambda p: np.rot90(p),
}


@pytest.mark.parametrize("orientation", sorted(SHOWN))
@pytest.mark.parametrize("compression", [None, "lzma"])
def test_a_tiff_is_turned_as_its_orientation_tag_says(tmp_path, orientation, compression):
    path = tmp_path / "turned.tif"
    write_tifffile(path, BGR16, compression=compression,
                   extratags=[(274, "H", 1, orientation, True)])
    photo = read_photo(path)
    np.testing.assert_array_equal(photo.pixels, SHOWN[orientation](BGR16))


@pytest.mark.parametrize("orientation", [3, 6, 8])
def test_jpeg_and_tiff_orientations_agree(tmp_path, orientation):
    """The JPEG is turned as its EXIF says; the table above must agree."""
    picture = np.zeros((60, 90, 3), np.uint8)
    picture[:20, :30] = 255  # a white block in the stored top left corner
    exif = (b"Exif\x00\x00MM\x00*\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01"
            + orientation.to_bytes(2, "big") + b"\x00\x00\x00\x00\x00\x00")
    app1 = b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif
    data = encoded(".jpg", picture)
    (tmp_path / "turned.jpg").write_bytes(data[:2] + app1 + data[2:])
    shown = read_photo(tmp_path / "turned.jpg").pixels
    expected = SHOWN[orientation](picture)
    assert shown.shape == expected.shape
    assert np.abs(shown.astype(int) - expected).mean() < 4


# Either byte order, classic TIFF's 32-bit offsets and BigTIFF's 64-bit ones.
@pytest.mark.parametrize("byteorder, bigtiff", [("<", False), (">", False), ("<", True)])
def test_a_tiff_of_several_images_is_refused_and_a_thumbnail_is_not_counted(
        tmp_path, byteorder, bigtiff):
    several = tmp_path / "pages.tif"
    with tifffile.TiffWriter(several, byteorder=byteorder, bigtiff=bigtiff) as tiff:
        for _ in range(3):
            tiff.write(BGR16[:, :, ::-1], photometric="rgb")
    with pytest.raises(UnreadablePhoto) as raised:
        read_photo(several)
    assert str(raised.value) == f"{several}: is a TIFF of 3 images; one photograph per file " \
        "is needed"

    thumbnailed = tmp_path / "thumbnail.tif"
    with tifffile.TiffWriter(thumbnailed, byteorder=byteorder, bigtiff=bigtiff) as tiff:
        tiff.write(BGR16[:, :, ::-1], photometric="rgb")
        tiff.write(BGR16[::2, ::2, ::-1], photometric="rgb", subfiletype=1)  # reduced
    np.testing.assert_array_equal(read_photo(thumbnailed).pixels, BGR16)


def test_a_tiff_whose_directories_loop_back_is_one_photograph(tmp_path):
    """The first directory names itself as the next one: walked once, not forever."""
    path = tmp_path / "loop.tif"
    write_tifffile(path, BGR16)
    data = bytearray(path.read_bytes())
    first = int.from_bytes(data[4:8], "little")
    entries = int.from_bytes(data[first:first + 2], "little")
    data[first + 2 + 12 * entries:first + 6 + 12 * entries] = data[4:8]
    path.write_bytes(data)
    np.testing.assert_array_equal(read_photo(path).pixels, BGR16)


@pytest.mark.parametrize("stops", [2, 3, 4])
def test_a_linear_dng_stops_under_is_detected_and_measured_from_its_raw_values(tmp_path, stops):
    """A raw file exposed as they usually are, the chart's white at 0.85 of full
    scale at the right exposure, taken stops under: the chart is found, and
    every record holds the linear values drawn where the chart was drawn."""
    linear = lab_to_linear_srgb(np.array(REFERENCE_LAB))
    linear *= 0.85 / linear[18].max()
    rendered = spectral.render_chart(linear, noise=0.5, surround=0.004, bit_depth=16)
    write_dng(tmp_path / "chart.dng", rendered >> stops)
    patches = _spectrova.detect(read_photo(tmp_path / "chart.dng").pixels)
    drawn = linear / 2**stops
    # Every patch with all its channels clear of the lower threshold (0.01).
    clear = np.flatnonzero(drawn.min(axis=1) > 0.015)
    assert len(clear) >= 3  # at least the white and the two lightest greys
    assert set(clear) <= {patch.chart_index for patch in patches}
    for patch in patches:
        bright = drawn[patch.chart_index] > 0.02  # well above the lower threshold
        np.testing.assert_allclose(np.asarray(patch.mean)[bright],
                                   drawn[patch.chart_index][bright], atol=1.5 / 255)
