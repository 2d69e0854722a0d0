"""The ICC profile and the CLF transform in programs we did not write: LittleCMS
(through Pillow's ImageCms) and OpenColorIO, against spectrova's own application
of the calibration to the same real photograph."""

import datetime
import functools
import io
import json
import subprocess

import colour
import numpy as np
import PyOpenColorIO as OCIO
import pytest
from PIL import Image, ImageCms

import _spectrova
from conftest import DATA
from spectrova import cli
from spectrova.photos import read_photo

PHOTO = DATA / "photos/chart-hand-held.jpg"


@functools.cache
def photograph(levels):
    """The photograph as RGB: its own 8-bit levels, or linear 16-bit ones (what a
    raw developed linear looks like)."""
    rgb = np.ascontiguousarray(read_photo(PHOTO).pixels[:, :, ::-1])
    if levels == "linear":
        rgb = np.round(65535 * (rgb / 255.0) ** 2.2).astype(np.uint16)
    return rgb


@functools.cache
def fitted(levels, model):
    """A calibration fitted by the library on the photograph itself."""
    solver = _spectrova.Solver()
    bgr = np.ascontiguousarray(photograph(levels)[:, :, ::-1])
    solver.solve(_spectrova.detect(bgr, 1.0), verbose=False, model=model)
    return solver


@pytest.fixture(params=["root-polynomial", "log-cubic"])
def calibrated(request):
    return fitted("8-bit", request.param), photograph("8-bit")


def difference(expected, got):
    """CIEDE2000 between two 8-bit sRGB pictures over the pixels neither side
    clips (no channel at 0 or 255): mean, p95 and the share of pixels kept."""
    kept = ~(np.any((expected == 0) | (expected == 255), axis=2)
             | np.any((got == 0) | (got == 255), axis=2))
    labs = [colour.XYZ_to_Lab(colour.sRGB_to_XYZ(side[kept] / 255.0)) for side in (expected, got)]
    delta = colour.delta_E(*labs, method="CIE 2000")
    return delta.mean(), np.percentile(delta, 95), kept.mean()


def through_ocio(path, rgb):
    OCIO.ClearAllCaches()  # OpenColorIO keeps files it has read by their path
    transform = OCIO.FileTransform(src=str(path), interpolation=OCIO.INTERP_LINEAR)
    processor = OCIO.Config.CreateRaw().getProcessor(transform).getDefaultCPUProcessor()
    pixels = np.array(rgb, dtype=np.float32, order="C")  # a copy: applied in place
    processor.applyRGB(pixels)
    return pixels


def to_8bit(values):
    return np.round(np.clip(values, 0, 1) * 255).astype(np.uint8)


@pytest.mark.parametrize("version, read_back", [(4, 4.3), (2, 2.1)])
def test_icc_profile_through_littlecms_matches_apply(calibrated, tmp_path, version, read_back):
    solver, rgb = calibrated
    path = tmp_path / "camera.icc"
    _spectrova.write_icc(solver, str(path), version=version, description="my camera")
    profile = ImageCms.getOpenProfile(str(path))
    assert ImageCms.getProfileDescription(profile).strip() == "my camera"
    # Dated alike at any time: the same calibration is the same file.
    assert profile.profile.creation_date == datetime.datetime(2000, 1, 1)
    _spectrova.write_icc(solver, str(tmp_path / "again.icc"), version=version,
                         description="my camera")
    assert (tmp_path / "again.icc").read_bytes() == path.read_bytes()
    assert profile.profile.version == pytest.approx(read_back)
    assert (profile.profile.device_class, profile.profile.xcolor_space,
            profile.profile.connection_space) == ("scnr", "RGB ", "Lab ")
    transform = ImageCms.buildTransform(profile, ImageCms.createProfile("sRGB"), "RGB", "RGB",
                                        renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    got = np.asarray(ImageCms.applyTransform(Image.fromarray(rgb), transform))
    expected = _spectrova.encode_photo(solver, rgb, encoding="srgb")
    mean, p95, kept = difference(expected, got)
    assert mean <= 1.0 and p95 <= 2.5 and kept > 0.5, (mean, p95, kept)


def lab_of_linear(rgb):
    return colour.XYZ_to_Lab(colour.RGB_to_XYZ(rgb, "sRGB", apply_cctf_decoding=False))


# The shaper spaces the lattice evenly in lightness: on linear levels the cube's
# even lattice is coarse in the shadows, where the eye is not.
@pytest.mark.parametrize("levels, cube_mean_above", [("8-bit", 0.1), ("linear", 2.0)])
def test_clf_through_opencolorio_follows_the_calibration_closer_than_the_cube(
        tmp_path, levels, cube_mean_above):
    solver, rgb = fitted(levels, "root-polynomial"), photograph(levels)
    camera = rgb / np.float32(np.iinfo(rgb.dtype).max)
    _spectrova.write_cube(solver, str(tmp_path / "c.cube"))
    _spectrova.write_clf(solver, str(tmp_path / "c.clf"))
    exact = lab_of_linear(solver.infer(camera.astype(np.float64)))
    cube, clf = (colour.delta_E(exact, lab_of_linear(through_ocio(tmp_path / name, camera)),
                                method="CIE 2000") for name in ("c.cube", "c.clf"))
    assert cube.mean() > cube_mean_above
    assert clf.mean() < 0.15 and np.percentile(clf, 95) < 0.6, (clf.mean(), cube.mean())


def test_clf_in_srgb_through_opencolorio_matches_apply(calibrated, tmp_path):
    solver, rgb = calibrated
    _spectrova.write_clf(solver, str(tmp_path / "srgb.clf"), encoding="srgb")
    got = to_8bit(through_ocio(tmp_path / "srgb.clf", rgb / np.float32(255)))
    mean, p95, kept = difference(_spectrova.encode_photo(solver, rgb, encoding="srgb"), got)
    assert mean <= 1.0 and p95 <= 2.5 and kept > 0.5, (mean, p95, kept)


def test_calibrate_writes_the_profile_and_the_transform(tmp_path):
    icc, clf = tmp_path / "c.icc", tmp_path / "c.clf"
    code = cli.main(["calibrate", str(PHOTO), "-o", str(tmp_path / "c.yml"), "--icc", str(icc),
                     "--icc-version", "2", "--clf", str(clf), "--cube-encoding", "acescct",
                     "--title", "my camera"], out=io.StringIO(), err=io.StringIO())
    assert code == cli.EXIT_OK
    profile = ImageCms.getOpenProfile(str(icc))
    assert ImageCms.getProfileDescription(profile).strip() == "my camera"
    assert profile.profile.version == pytest.approx(2.1)
    text = clf.read_text()
    assert 'name="my camera"' in text
    assert "<Description>Camera RGB to ACEScct, by spectrova</Description>" in text


# The description as exiftool reads it: version 4 in UTF-16, a character
# beyond U+FFFF as its surrogate pair (LittleCMS would keep its low 16 bits,
# U+F3A8 for this emoji); version 2 in ASCII, each other character a '?'.
@pytest.mark.parametrize("version, shown", [(4, 'palette 🎨 "é" & <b>'),
                                            (2, 'palette ? "?" & <b>')])
def test_icc_description_as_exiftool_reads_it(identity_solver, tmp_path, version, shown):
    path = tmp_path / "camera.icc"
    _spectrova.write_icc(identity_solver, str(path), version=version, lut_size=2,
                         description='palette 🎨 "é" & <b>')
    read = subprocess.run(["exiftool", "-j", "-ProfileDescription", str(path)],
                          capture_output=True, text=True, check=True).stdout
    assert json.loads(read)[0]["ProfileDescription"] == shown
