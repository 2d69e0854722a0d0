"""The OpenColorIO config of a calibration, read back by OpenColorIO itself
(PyOpenColorIO, its built-in ACES config) and used through OpenImageIO's
oiiotool as users do."""

import subprocess

import cv2
import numpy as np
import PyOpenColorIO as OCIO
import pytest
from conftest import DATA

import _spectrova
from spectrova.application import apply_calibration
from spectrova.ocio import write_config
from spectrova.photos import read_photo

BUILTIN = "studio-config-v1.0.0_aces-v1.3_ocio-v2.1"
REFERENCE = "Linear Rec.709 (sRGB)"
PHOTO = DATA / "photos/chart-hand-held.jpg"


@pytest.fixture(scope="module")
def calibrated(tmp_path_factory, hand_held_solver):
    """A calibration of the real chart photograph and its config (65 points per axis)."""
    solver = hand_held_solver("root-polynomial")
    folder = tmp_path_factory.mktemp("ocio")
    write_config(solver, folder, lut_size=65)
    return solver, folder, OCIO.Config.CreateFromFile(str(folder / "config.ocio"))


@pytest.mark.parametrize("asked, space", [
    ("sRGB", "sRGB - Texture"), ("srgb_tx", "sRGB - Texture"), ("linear", REFERENCE),
    ("scene-linear", REFERENCE), ("lin_srgb", REFERENCE), ("ACEScg", "ACEScg"),
    ("acescg", "ACEScg"), ("ACEScct", "ACEScct"), ("rec709", "Camera Rec.709"),
    ("srgb_display", "sRGB - Display"), ("camera", "camera"),
])
def test_the_names_tools_ask_for_are_its_spaces(calibrated, asked, space):
    assert calibrated[2].getColorSpace(asked).getName() == space


@pytest.mark.parametrize("role, encoding", [
    ("reference", "scene-linear"), ("scene_linear", "scene-linear"), ("rendering", "scene-linear"),
    ("compositing_log", "log"), ("color_timing", "log"), ("texture_paint", "sdr-video"),
    ("matte_paint", "sdr-video"), ("color_picking", "sdr-video"),
    ("aces_interchange", "scene-linear"), ("cie_xyz_d65_interchange", "scene-linear"),
])
def test_each_role_names_a_space_of_its_kind(calibrated, role, encoding):
    config = calibrated[2]
    assert config.getColorSpace(config.getRoleColorSpace(role)).getEncoding() == encoding
    assert config.getColorSpace(config.getRoleColorSpace("data")).isData()


def test_the_camera_is_its_encoded_rgb_through_a_tetrahedral_table(calibrated):
    camera = calibrated[2].getColorSpace("camera")
    assert camera.getEncoding() == "" and not camera.isData()
    assert "encoded RGB as photographed" in camera.getDescription()
    (lut,) = list(camera.getTransform(OCIO.COLORSPACE_DIR_TO_REFERENCE))
    assert lut.getSrc() == "camera.cube" and lut.getInterpolation() == OCIO.INTERP_TETRAHEDRAL


def test_the_encoded_spaces_are_openColorIOs_own(calibrated):
    """Every encoding, and ACES2065-1, from the reference as the built-in studio
    config takes them there."""
    builtin = OCIO.Config.CreateFromBuiltinConfig(BUILTIN)
    values = np.linspace(-0.05, 1.6, 3 * 400, dtype=np.float32).reshape(-1, 1, 3)
    for name in [name for name, _ in _spectrova.output_encodings()] + ["ACES2065-1"]:
        ours, theirs = values.copy(), values.copy()
        calibrated[2].getProcessor(REFERENCE, name).getDefaultCPUProcessor().applyRGB(ours)
        builtin.getProcessor(REFERENCE, name).getDefaultCPUProcessor().applyRGB(theirs)
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=2e-5, err_msg=name)


@pytest.mark.parametrize("arguments", [
    ["--colorconvert", "camera", "sRGB"],
    ["--iscolorspace", "camera", "--ociodisplay", "sRGB", "Standard"],
])
def test_oiiotool_applies_the_calibration_as_apply_does(calibrated, tmp_path, arguments):
    solver, folder, _ = calibrated
    photo = read_photo(PHOTO)
    cv2.imwrite(str(tmp_path / "in.png"), photo.pixels)
    subprocess.run(["oiiotool", "--colorconfig", str(folder / "config.ocio"),
                    str(tmp_path / "in.png"), *arguments, "-o", str(tmp_path / "out.png")],
                   check=True, capture_output=True)
    through_config = cv2.imread(str(tmp_path / "out.png")).astype(np.int64)
    applied = apply_calibration(solver, photo, encoding="srgb", bit_depth=8, channels="bgr")
    # The config interpolates a table; apply evaluates the calibration exactly.
    difference = np.abs(through_config - applied)
    assert difference.mean() < 0.3 and np.percentile(difference, 99.9) <= 2, (
        difference.mean(), difference.max())


def test_oiiotool_shows_an_srgb_picture_unchanged(calibrated, tmp_path):
    """A PNG is sRGB to oiiotool; the config's sRGB display view keeps it."""
    levels = np.arange(256, dtype=np.uint8)
    image = np.stack([levels, levels[::-1], np.roll(levels, 85)], axis=-1).reshape(16, 16, 3)
    cv2.imwrite(str(tmp_path / "in.png"), image)
    subprocess.run(["oiiotool", "--colorconfig", str(calibrated[1] / "config.ocio"),
                    str(tmp_path / "in.png"), "--ociodisplay", "sRGB", "Standard",
                    "-o", str(tmp_path / "out.png")], check=True, capture_output=True)
    shown = cv2.imread(str(tmp_path / "out.png")).astype(np.int64)
    assert np.abs(shown - image).max() <= 1


@pytest.mark.parametrize("options, message", [
    (dict(domain_max=0.0), "domain_max must be positive and finite"),
    (dict(domain_max=float("nan")), "domain_max must be positive and finite"),
    (dict(encoding="sRGB-ish"), "Unknown encoding: sRGB-ish (choose Linear Rec.709 (sRGB), "
                                "sRGB - Texture, Camera Rec.709, ACEScg or ACEScct, or an alias "
                                "of one)"),
])
def test_a_config_of_options_no_cube_has_is_refused(options, message):
    with pytest.raises(_spectrova.InvalidArgument) as raised:
        _spectrova.ocio_config_text("camera.cube", **options)
    assert str(raised.value) == message
