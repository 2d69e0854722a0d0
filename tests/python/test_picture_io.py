"""The photograph writer and reader, read back by programs that are not ours:
pixels through each file's embedded ICC profile by LittleCMS (Pillow's
ImageCms), tags by exiftool and Pillow, OpenEXR by OpenEXR's own module."""

import datetime
import io
import json
import pathlib
import re
import subprocess
import sys
import warnings

import colour
import cv2
import numpy as np
import OpenEXR
import pytest
from PIL import Image, ImageCms

import _spectrova
from spectrova import __version__, cli
from spectrova.chart import REFERENCE_LAB
from spectrova.colorimetry import lab_to_linear_srgb
from spectrova.files import write_picture
from spectrova.photos import NotCameraRGB, UnreadablePhoto, read_photo

ICC_FOLDER = "/usr/share/color/icc"
BLOCK = 16  # pixels per side of each chart colour in the test pictures
PROFILE_DATE = datetime.datetime(2000, 1, 1)  # the creation date of every profile written

# The 24 chart colours as linear sRGB in [0, 1], a 4 x 6 grid of blocks.
LINEAR = np.clip(lab_to_linear_srgb(np.array(REFERENCE_LAB)), 0.0, 1.0).astype(np.float32)
GRID = np.kron(LINEAR.reshape(4, 6, 3), np.ones((BLOCK, BLOCK, 1), np.float32))



def block_means(pixels):
    """The mean of each block's inner half, in the grid's order."""
    inner = slice(BLOCK // 4, BLOCK - BLOCK // 4)
    return np.array([pixels[r * BLOCK:(r + 1) * BLOCK, c * BLOCK:(c + 1) * BLOCK][inner, inner]
                     .reshape(-1, 3).mean(axis=0) for r in range(4) for c in range(6)])


def encoded_grid(encoding, bit_depth):
    native = "scene-linear" if encoding == "linear" else encoding
    values = _spectrova.encode_output(GRID, encoding=native)
    if bit_depth == 32:
        return values
    top = 2**bit_depth - 1
    return np.rint(np.clip(values, 0, 1) * top).astype(np.uint8 if bit_depth == 8 else np.uint16)


def through_embedded_profile(path):
    """The file's pixels taken through its embedded ICC profile (as exiftool
    finds it) to sRGB by LittleCMS, as 8-bit values (OpenCV reads the pixels,
    at every depth), and the profile as LittleCMS reads it."""
    profile = ImageCms.ImageCmsProfile(io.BytesIO(subprocess.run(
        ["exiftool", "-b", "-ICC_Profile", str(path)], capture_output=True, check=True).stdout))
    stored = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)[..., ::-1]
    eight = stored if stored.dtype == np.uint8 else np.rint(stored / 257.0).astype(np.uint8)
    transform = ImageCms.buildTransform(profile, ImageCms.createProfile("sRGB"), "RGB", "RGB")
    return np.asarray(ImageCms.applyTransform(Image.fromarray(eight), transform)), profile


# One table of formats x encodings: each file's pixels, read through its own
# tags, must give back the colours written.
@pytest.mark.parametrize(
    "name, encoding, bit_depth, cicp, tolerance",
    [
        ("srgb.png", "srgb", 8, (1, 13, 0, 1), 2.5),
        # Linear and log values pass to LittleCMS at 8 bits, coarse in the shadows.
        ("linear.png", "linear", 16, (1, 8, 0, 1), 4.5),
        # No cICP: viewers show BT.709's transfer code as a display power of
        # 2.4, darker than the profile's curve.
        ("rec709.png", "rec709", 16, None, 2.5),
        ("acescg.png", "acescg", 16, None, 4.5),
        ("acescct.png", "acescct", 16, None, 4.5),
        ("acescct.tif", "acescct", 16, None, 4.5),
        ("srgb.tif", "srgb", 8, None, 2.5),
        ("linear.tif", "linear", 16, None, 4.5),
        ("srgb.jpg", "srgb", 8, None, 3.5),  # and JPEG's loss
        ("rec709.jpeg", "rec709", 8, None, 3.5),
    ],
)
def test_every_picture_says_its_encoding_through_its_icc_profile(tmp_path, name, encoding,
                                                                  bit_depth, cicp, tolerance):
    path = tmp_path / name
    write_picture(path, encoded_grid(encoding, bit_depth), encoding=encoding,
                  bit_depth=bit_depth)
    expected = colour.cctf_encoding(LINEAR, function="sRGB") * 255
    shown, profile = through_embedded_profile(path)
    assert np.abs(block_means(shown.astype(float)) - expected).max() < tolerance
    # Made at any time, the same picture is the same file.
    assert profile.profile.creation_date == PROFILE_DATE
    if name.endswith(".png"):
        chunks = png_chunks(path.read_bytes())
        assert chunks.get(b"cICP") == (None if cicp is None else bytes(cicp))
        assert b"tEXt" not in chunks and b"zTXt" not in chunks
        # One EXIF block: libpng refuses a second, and Pillow reads only the last.
        kinds = [kind for kind, _ in each_png_chunk(path.read_bytes())]
        assert kinds.count(b"eXIf") == 1
        # libpng decodes every chunk without a word ("iCCP: extra compressed
        # data" came of where a level-9 profile's stream ended).
        decoded = subprocess.run(
            [sys.executable, "-c", "import cv2, sys; assert cv2.imread(sys.argv[1]) is not None",
             str(path)], capture_output=True, text=True, check=False)
        assert (decoded.returncode, decoded.stderr) == (0, "")


def each_png_chunk(data):
    """(kind, data) of every chunk of a PNG file, in order."""
    position = 8
    while position < len(data):
        size = int.from_bytes(data[position:position + 4], "big")
        yield data[position + 4:position + 8], data[position + 8:position + 8 + size]
        position += 12 + size


def png_chunks(data):
    chunks = {}
    for kind, content in each_png_chunk(data):
        chunks.setdefault(kind, content)
    return chunks


@pytest.mark.parametrize(
    "encoding, bit_depth, space, stored",
    [("linear", 16, "sRGB", np.float16), ("acescg", 32, "ACEScg", np.float32)],
)
def test_openexr_holds_scene_linear_values_with_their_chromaticities(tmp_path, encoding,
                                                                      bit_depth, space,
                                                                      stored):
    # Scene-linear values above 1 are kept: OpenEXR is not clipped.
    bright = GRID * 4
    native = "scene-linear" if encoding == "linear" else encoding
    path = tmp_path / "scene.exr"
    written = _spectrova.encode_output(bright, encoding=native)
    # Each sample is the float given, rounded to the nearest half, in either channel order.
    for channels, given in (("bgr", written[..., ::-1]), ("rgb", written)):
        write_picture(path, np.ascontiguousarray(given), encoding=encoding, bit_depth=bit_depth,
                      channels=channels)
        with OpenEXR.File(str(path)) as exr:
            header = dict(exr.header())
            pixels = exr.channels()["RGB"].pixels
        np.testing.assert_array_equal(pixels, written.astype(stored), err_msg=channels)
    assert pixels.dtype == stored and header["compression"] == OpenEXR.PIZ_COMPRESSION
    colourspace = colour.RGB_COLOURSPACES[space]
    expected_xy = np.concatenate([colourspace.primaries.ravel(), colourspace.whitepoint])
    np.testing.assert_allclose(np.ravel(header["chromaticities"]), expected_xy, atol=2e-4)
    assert header["colorInteropID"] in ("lin_rec709_scene", "lin_ap1_scene")
    assert header["capDate"] == "    :  :     :  :  "  # no date of its own, not the clock's
    expected = colour.RGB_to_RGB(LINEAR * 4, colour.RGB_COLOURSPACES["sRGB"], colourspace,
                                 chromatic_adaptation_transform="Bradford")
    np.testing.assert_allclose(block_means(pixels.astype(float)), expected, rtol=2e-3,
                               atol=2e-3)


@pytest.fixture
def tagged_jpeg(tmp_path):
    """A camera-like JPEG whose EXIF (written by exiftool) says it is to be
    turned clockwise, with make, model, date, exposure, lens and GPS."""
    stored = np.full((48, 64, 3), 90, np.uint8)
    stored[:16, :16] = 250  # a bright block in the stored top left corner
    path = tmp_path / "camera.jpg"
    cv2.imwrite(str(path), stored)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Spectrova Optics",
                    "-Model=Bench One", "-DateTimeOriginal=2026:05:04 03:02:01",
                    "-ModifyDate=2026:05:04 03:04:05",
                    "-ExposureTime=1/125", "-FNumber=5.6", "-LensModel=Test 35mm",
                    "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
                    "-GPSLongitudeRef=E", "-Orientation#=6", "-XMP-dc:Title=chart day",
                    str(path)], check=True)
    return path


def exif_of(path):
    out = subprocess.run(["exiftool", "-j", "-G", "-n", str(path)], capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)[0]


# What OpenImageIO 2.4 carries besides EXIF: GPS into PNG and JPEG but not
# TIFF; XMP's title into JPEG (as IPTC's object name) but not PNG or TIFF.
@pytest.mark.parametrize("suffix, gps, title", [(".png", True, False), (".tif", False, False),
                                                (".jpg", True, True)])
def test_apply_carries_the_cameras_metadata_upright(tagged_jpeg, calibration_file, tmp_path,
                                                    suffix, gps, title):
    target = tmp_path / f"out{suffix}"
    code = cli.main(["apply", calibration_file(), str(tagged_jpeg), str(target)])
    assert code == cli.EXIT_OK
    source, written = exif_of(tagged_jpeg), exif_of(target)
    for tag in ("Make", "Model", "DateTimeOriginal", "ModifyDate", "ExposureTime", "FNumber",
                "LensModel"):
        assert written[f"EXIF:{tag}"] == pytest.approx(source[f"EXIF:{tag}"]), tag
    for tag in ("GPSLatitude", "GPSLongitude") if gps else ():
        assert written[f"Composite:{tag}"] == pytest.approx(source[f"Composite:{tag}"])
    assert written["EXIF:Orientation"] == 1
    assert written["EXIF:Software"] == f"spectrova {__version__}"
    # The pixels were turned once: the stored top left block is now top right.
    picture = cv2.imread(str(target), cv2.IMREAD_UNCHANGED)
    assert picture.shape[:2] == (64, 48)
    assert picture[:16, -16:].mean() > picture[:16, :16].mean() + 50
    if title:
        assert written["IPTC:ObjectName"] == "chart day"
    if suffix == ".png":
        assert Image.open(target).getexif()[0x010F] == "Spectrova Optics"  # Make


def test_openexr_carries_the_metadata_as_attributes(tagged_jpeg, calibration_file, tmp_path,
                                                    capfd):
    target = tmp_path / "out.exr"
    code = cli.main(["apply", calibration_file(), str(tagged_jpeg), str(target),
                     "--encoding", "linear"])
    assert code == cli.EXIT_OK
    # GPS:VersionID's four numbers have no OpenEXR type: left out, not talked about.
    assert "OIIO" not in capfd.readouterr().err
    with OpenEXR.File(str(target)) as exr:
        header = dict(exr.header())
        assert exr.channels()["RGB"].pixels.dtype == np.float16  # half by default
    assert header["Make"] == "Spectrova Optics" and header["Model"] == "Bench One"
    assert header["capDate"] == "2026:05:04 03:04:05"
    assert header["Software"] == f"spectrova {__version__}"
    assert int(header["Orientation"]) == 1


def with_profile(tmp_path, name, profile_path):
    path = tmp_path / name
    Image.fromarray(np.full((8, 8, 3), 120, np.uint8)).save(
        path, icc_profile=open(profile_path, "rb").read())
    return path


@pytest.mark.parametrize(
    "profile, warning",
    [
        ("colord/sRGB.icc", None),
        ("colord/AdobeRGB1998.icc", 'its embedded ICC profile ("Compatible with Adobe RGB '
         '(1998)") has other primaries than sRGB: its values are in another RGB space'),
        ("colord/ProPhotoRGB.icc", 'its embedded ICC profile ("ProPhoto RGB") has other '
         "primaries than sRGB: its values are in another RGB space"),
        ("ghostscript/sgray.icc", "is for greyscale values"),
    ],
)
@pytest.mark.parametrize("suffix", [".jpg", ".tif"])
def test_a_profile_other_than_camera_rgb_is_named_in_a_warning(tmp_path, profile, warning,
                                                                suffix):
    path = with_profile(tmp_path, "tagged" + suffix, f"{ICC_FOLDER}/{profile}")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        photo = read_photo(path)
    assert photo.pixels.shape == (8, 8, 3)
    messages = [str(w.message) for w in caught if issubclass(w.category, NotCameraRGB)]
    if warning is None:
        assert messages == []
    else:
        assert len(messages) == 1 and messages[0].startswith(f"{path}: ")
        assert warning in messages[0]
        assert messages[0].endswith("; spectrova takes the values as the camera's own RGB")


def test_the_command_prints_the_warning_as_its_own_line(tmp_path, calibration_file, capsys):
    path = with_profile(tmp_path, "adobe.jpg", f"{ICC_FOLDER}/colord/AdobeRGB1998.icc")
    code = cli.main(["apply", calibration_file(), str(path), str(tmp_path / "out.png")])
    assert code == cli.EXIT_OK
    assert capsys.readouterr().err == (
        f'spectrova: warning: {path}: its embedded ICC profile ("Compatible with Adobe RGB '
        '(1998)") has other primaries than sRGB: its values are in another RGB space; '
        "spectrova takes the values as the camera's own RGB\n")


@pytest.mark.parametrize("suffix", [".jpg", ".tif"])
def test_a_cmyk_photograph_is_refused(tmp_path, suffix):
    path = tmp_path / f"inks{suffix}"
    Image.fromarray(np.full((8, 8, 3), 120, np.uint8)).convert("CMYK").save(path)
    with pytest.raises(UnreadablePhoto) as raised:
        read_photo(path)
    assert str(raised.value) == (f"{path}: is a CMYK image, whose values are printing inks; a "
                                 "camera's RGB photograph is needed")


# Values no photograph's levels hold, and halves of a level (rounded to even).
EXR_EXTREMES = [np.nan, np.inf, -np.inf, -0.25, -0.0, 1.0, 1.5, 6e4, 1e-8,
                0.5 / 65535, 1.5 / 65535, 2.5 / 65535, 1 - 0.5 / 65535]


@pytest.mark.parametrize("stored", [np.float16, np.float32])
def test_an_openexr_photograph_is_read_as_16_bit_linear(tmp_path, stored):
    path = tmp_path / "scene.exr"
    values = np.dstack([GRID[..., 0], GRID[..., 1] * 2, GRID[..., 2]])
    extremes = np.resize(np.array(EXR_EXTREMES, np.float32), values.shape[1] * 3)
    values[0] = extremes.reshape(-1, 3)
    values = values.astype(stored)
    OpenEXR.File({"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage},
                 {"RGB": values}).write(str(path))
    photo = read_photo(path)
    assert photo.bit_depth == 16 and photo.development.startswith("scene-linear")
    # Clipped in float32, NaN to 0, times 65535 and rounded half to even.
    clipped = np.nan_to_num(np.clip(values.astype(np.float32), 0, 1))
    expected = np.rint(clipped * np.float32(65535)).astype(np.uint16)[..., ::-1]
    np.testing.assert_array_equal(photo.pixels, expected)


@pytest.mark.parametrize(
    "output, extra, message",
    [
        ("out.exr", ["--encoding", "srgb"],
         "OpenEXR holds scene-linear values: use the encoding Linear Rec.709 (sRGB) or ACEScg"),
        ("out.exr", ["--encoding", "linear", "--bit-depth", "8"],
         "OpenEXR holds half (16-bit) or float (32-bit) values"),
        ("out.jpg", ["--encoding", "acescct"],
         "JPEG holds display values: use the encoding sRGB - Texture or Camera Rec.709"),
        ("out.jpg", ["--bit-depth", "16"], "JPEG holds 8-bit values only"),
        ("out.png", ["--bit-depth", "32"], "32-bit float output must be a TIFF or OpenEXR file"),
        ("out.gif", [], "the output must be a PNG, TIFF, OpenEXR or JPEG file"),
    ],
)
def test_a_format_that_cannot_hold_the_output_is_refused_before_any_work(
        tagged_jpeg, calibration_file, tmp_path, capsys, output, extra, message):
    target = tmp_path / output
    code = cli.main(["apply", calibration_file(), str(tagged_jpeg), str(target), *extra])
    assert code == cli.EXIT_USAGE
    assert capsys.readouterr().err == f"spectrova: error: {target}: {message}\n"
    assert not target.exists()


# Pixels given in BGR order (as apply holds them) are turned into RGB a strip
# of rows at a time on their way to the writer: the file is the one the same
# pixels in RGB order make, and readers we did not write decode it exactly.
@pytest.mark.parametrize("suffix, bit_depth", [(".png", 8), (".png", 16), (".tif", 16)])
def test_bgr_pixels_are_written_as_their_rgb_copy_would_be(tmp_path, suffix, bit_depth):
    bgr = cv2.imread(str(pathlib.Path(__file__).parents[1] / "data/photos/chart-hand-held.jpg"))
    bgr = cv2.resize(bgr, (750, 501), interpolation=cv2.INTER_CUBIC)  # not a whole strip
    if bit_depth == 16:
        bgr = cv2.GaussianBlur(bgr.astype(np.uint16) * 257, (5, 5), 0)  # every 16-bit level
    rgb = np.ascontiguousarray(bgr[:, :, ::-1])
    for name, pixels, channels in [("rgb", rgb, "rgb"), ("bgr", bgr, "bgr")]:
        write_picture(tmp_path / (name + suffix), pixels, encoding="srgb", bit_depth=bit_depth,
                      channels=channels)
    # Nothing of the clock in either: the picture has no date of its own, and
    # the TIFF says so in EXIF's words, as exiftool reads them.
    assert (tmp_path / ("rgb" + suffix)).read_bytes() == (tmp_path / ("bgr" + suffix)).read_bytes()
    if suffix == ".tif":
        assert exif_of(tmp_path / "bgr.tif")["EXIF:ModifyDate"] == "    :  :     :  :  "
    for name in ("rgb", "bgr"):
        read = cv2.imread(str(tmp_path / (name + suffix)), cv2.IMREAD_UNCHANGED)
        assert np.array_equal(read, bgr)


# A PNG's image data is compressed in bands of rows on several threads: the
# file must not depend on how many there are, and readers we did not write
# (libpng through OpenCV, zlib through Pillow) must decode the joined stream.
@pytest.mark.parametrize("bit_depth", [8, 16])
def test_a_png_is_the_same_whatever_the_number_of_threads(tmp_path, bit_depth):
    bgr = cv2.imread(str(pathlib.Path(__file__).parents[1] / "data/photos/chart-hand-held.jpg"))
    bgr = cv2.resize(bgr, (640, 1100), interpolation=cv2.INTER_CUBIC)  # several bands, one partial
    if bit_depth == 16:
        bgr = cv2.GaussianBlur(bgr.astype(np.uint16) * 257, (5, 5), 0)
    threads = _spectrova.get_num_threads()
    files = []
    try:
        for count in (1, 2, 3):
            _spectrova.set_num_threads(count)
            files.append(bytes(_spectrova.encode_picture(
                str(tmp_path / "x.png"), bgr, encoding="srgb", bit_depth=bit_depth,
                channels="bgr", metadata=_spectrova.PictureMetadata())))
    finally:
        _spectrova.set_num_threads(threads)
    assert files[0] == files[1] == files[2]
    assert [kind for kind, _ in each_png_chunk(files[0])].count(b"IDAT") > 3
    path = tmp_path / "threads.png"
    path.write_bytes(files[0])
    assert np.array_equal(cv2.imread(str(path), cv2.IMREAD_UNCHANGED), bgr)
    with Image.open(path) as image:
        image.load()
        if bit_depth == 8:
            assert np.array_equal(np.asarray(image), bgr[:, :, ::-1])


@pytest.fixture
def photograph_dated_when_taken(tmp_path):
    """A JPEG that says when it was taken and has no date of change."""
    path = tmp_path / "taken.jpg"
    cv2.imwrite(str(path), np.full((24, 32, 3), 90, np.uint8))
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Spectrova Optics",
                    "-ISO=400", "-DateTimeOriginal=2026:05:04 03:02:01", str(path)], check=True)
    return path


# TIFF and OpenEXR are dated by their writer unless told a date: a photograph
# that says only when it was taken gives that date, which exiftool shows as
# the TIFF's ModifyDate and the OpenEXR's date taken (its capDate). The ISO
# goes into both, as into PNG and JPEG.
@pytest.mark.parametrize("suffix, tags", [
    (".tif", {"EXIF:ModifyDate": "2026:05:04 03:02:01",
              "EXIF:DateTimeOriginal": "2026:05:04 03:02:01", "EXIF:ISO": 400,
              "EXIF:Make": "Spectrova Optics"}),
    (".exr", {"OpenEXR:DateTimeOriginal": "2026:05:04 03:02:01",
              "OpenEXR:ExifPhotographicSensitivity": 400}),
])
def test_a_photograph_dated_when_taken_dates_its_output(photograph_dated_when_taken,
                                                        calibration_file, tmp_path, suffix, tags):
    target = tmp_path / f"out{suffix}"
    encoding = ["--encoding", "linear"] if suffix == ".exr" else []
    assert cli.main(["apply", calibration_file(), str(photograph_dated_when_taken), str(target),
                     *encoding]) == cli.EXIT_OK
    written = exif_of(target)
    assert {tag: written.get(tag) for tag in tags} == tags


def photograph_with_long_exif(tmp_path):
    """A PNG whose EXIF block (100 kB of Artist) no JPEG segment can hold."""
    path = tmp_path / "long.png"
    cv2.imwrite(str(path), np.full((24, 32, 3), 90, np.uint8))
    artist = tmp_path / "artist.txt"
    artist.write_text("x" * 100_000)
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", "-Make=Spectrova Optics",
                    f"-EXIF:Artist<={artist}", str(path)], check=True)
    artist.unlink()
    return path


LEFT_OUT = re.compile(r"spectrova: warning: a JPEG holds at most 65533 bytes of EXIF, the "
                      r"photograph's take \d{6}: left out Artist")


# libjpeg ends the process on a segment longer than 65,533 bytes;
# the attribute that makes it so is left out with a warning instead, alone and
# in a batch, and the rest of the metadata kept.
@pytest.mark.parametrize("batch", [False, True])
def test_a_jpeg_leaves_out_what_its_segments_cannot_hold(tmp_path, calibration_file, capsys,
                                                         batch):
    photo = photograph_with_long_exif(tmp_path)
    if batch:
        argv = ["apply", calibration_file(), str(photo), "-o", str(tmp_path / "out"),
                "--format", "jpg"]
        target = tmp_path / "out" / "long.jpg"
    else:
        target = tmp_path / "long.jpg"
        argv = ["apply", calibration_file(), str(photo), str(target)]
    assert cli.main(argv) == cli.EXIT_OK
    warnings_printed = [line for line in capsys.readouterr().err.splitlines()
                        if "warning" in line]
    assert len(warnings_printed) == 1 and LEFT_OUT.fullmatch(warnings_printed[0])
    written = exif_of(target)
    assert written["EXIF:Make"] == "Spectrova Optics" and "EXIF:Artist" not in written
    assert sorted(p.name for p in target.parent.iterdir() if p.name.startswith(".")) == []


# libjpeg ends the process on a side beyond 65,500 pixels: refused instead,
# before anything is encoded.
@pytest.mark.parametrize("width, height", [(65501, 1), (1, 70000)])
def test_a_jpeg_wider_than_libjpeg_takes_is_refused(tmp_path, width, height):
    pixels = np.zeros((height, width, 3), np.uint8)
    with pytest.raises(_spectrova.InvalidArgument) as raised:
        _spectrova.encode_picture(str(tmp_path / "wide.jpg"), pixels, encoding="srgb",
                                  bit_depth=8)
    assert str(raised.value) == f"JPEG holds at most 65500 pixels a side, not {width} x {height}"
    assert list(tmp_path.iterdir()) == []
