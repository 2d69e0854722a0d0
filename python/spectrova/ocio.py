"""An OpenColorIO configuration for a calibrated camera.

The camera becomes an input colour space whose transform to the reference,
scene-linear sRGB (Rec.709 primaries, D65), is the calibration baked into a
.cube 3D LUT beside the config; an sRGB display with one view shows it::

    write_config(solver, "camera-ocio")   # camera-ocio/config.ocio, camera.cube
    # ocioconvert photo.tif camera out.tif "sRGB - Display"

The config is built with PyOpenColorIO and written at config version 2.0, so
that OpenColorIO 2.0 and later read it.
"""

import pathlib

import numpy as np
import PyOpenColorIO as OCIO

import _spectrova
from spectrova import files
from spectrova.colorimetry import colour

CAMERA = "camera"
SCENE_LINEAR = "Linear Rec.709 (sRGB)"
DISPLAY = "sRGB - Display"
RAW = "Raw"
XYZ = "CIE-XYZ-D65"
ACES = "ACES2065-1"
CONFIG_NAME = "config.ocio"
LUT_NAME = CAMERA + ".cube"


def _matrix_from_reference(target):
    """Linear sRGB to CIE XYZ (D65) or to another RGB space, from colour-science."""
    srgb = colour.RGB_COLOURSPACES["sRGB"]
    if target == "CIE XYZ":
        matrix = srgb.matrix_RGB_to_XYZ
    else:
        matrix = colour.matrix_RGB_to_RGB(srgb, colour.RGB_COLOURSPACES[target],
                                          chromatic_adaptation_transform="Bradford")
    entries = np.zeros((4, 4))
    entries[:3, :3] = matrix
    entries[3, 3] = 1.0
    return OCIO.MatrixTransform(matrix=entries.ravel().tolist())


def _colour_space(name, family, description, *, encoding="", data=False, display=False):
    reference = OCIO.REFERENCE_SPACE_DISPLAY if display else OCIO.REFERENCE_SPACE_SCENE
    space = OCIO.ColorSpace(referenceSpace=reference, name=name, family=family,
                            encoding=encoding, isData=data, description=description)
    return space


def build_config(lut_file, *, title="spectrova"):
    """The config as a PyOpenColorIO Config; lut_file is the cube's file name,
    found beside the config."""
    config = OCIO.Config()
    config.setMajorVersion(2)
    config.setMinorVersion(0)
    config.setName(title)
    config.setDescription(f"{title}: a camera calibrated by spectrova")
    config.setSearchPath(".")

    config.addColorSpace(_colour_space(
        SCENE_LINEAR, "Scene-linear", "Scene-linear sRGB: Rec.709 primaries, D65 white",
        encoding="scene-linear"))

    camera = _colour_space(
        CAMERA, "Input", f"The camera's linear RGB (0 to 1), calibrated by {lut_file} to "
        "scene-linear sRGB at the calibration's reference exposure", encoding="scene-linear")
    camera.setTransform(OCIO.FileTransform(src=lut_file, interpolation=OCIO.INTERP_LINEAR),
                        OCIO.COLORSPACE_DIR_TO_REFERENCE)
    config.addColorSpace(camera)

    # The sRGB display encoding, of values clipped to [0, 1] as spectrova's
    # own sRGB output clips them.
    display = _colour_space(DISPLAY, "Display", "sRGB display encoding (IEC 61966-2-1)",
                            encoding="sdr-video")
    display.setTransform(OCIO.GroupTransform([
        OCIO.RangeTransform(minInValue=0.0, maxInValue=1.0, minOutValue=0.0, maxOutValue=1.0),
        OCIO.ExponentWithLinearTransform(gamma=[2.4, 2.4, 2.4, 1.0],
                                         offset=[0.055, 0.055, 0.055, 0.0],
                                         direction=OCIO.TRANSFORM_DIR_INVERSE),
    ]), OCIO.COLORSPACE_DIR_FROM_REFERENCE)
    config.addColorSpace(display)

    config.addColorSpace(_colour_space(RAW, "Utility", "Values passed through untouched",
                                       data=True))
    for name, target, description in (
        (XYZ, "CIE XYZ", "CIE XYZ with the D65 white of the reference"),
        (ACES, "ACES2065-1", "ACES2065-1: AP0 primaries, Bradford adaptation from D65"),
    ):
        space = _colour_space(name, "Interchange", description, encoding="scene-linear")
        space.setTransform(_matrix_from_reference(target), OCIO.COLORSPACE_DIR_FROM_REFERENCE)
        config.addColorSpace(space)

    for role, space in ((OCIO.ROLE_DEFAULT, SCENE_LINEAR), (OCIO.ROLE_REFERENCE, SCENE_LINEAR),
                        (OCIO.ROLE_SCENE_LINEAR, SCENE_LINEAR),
                        (OCIO.ROLE_COMPOSITING_LOG, SCENE_LINEAR),
                        (OCIO.ROLE_COLOR_TIMING, SCENE_LINEAR),
                        (OCIO.ROLE_COLOR_PICKING, DISPLAY), (OCIO.ROLE_TEXTURE_PAINT, DISPLAY),
                        (OCIO.ROLE_MATTE_PAINT, DISPLAY), (OCIO.ROLE_DATA, RAW),
                        (OCIO.ROLE_RENDERING, SCENE_LINEAR),
                        (OCIO.ROLE_INTERCHANGE_SCENE, ACES),
                        (OCIO.ROLE_INTERCHANGE_DISPLAY, XYZ)):
        config.setRole(role, space)
    config.addDisplayView("sRGB", "Standard", DISPLAY)
    config.addDisplayView("sRGB", RAW, RAW)
    config.setActiveDisplays("sRGB")
    config.setActiveViews("Standard")
    config.validate()
    return config


def config_outputs(directory, solver, *, lut_size=33, title="spectrova", option="--ocio"):
    """directory/camera.cube (the calibration by write_cube at lut_size points
    per axis) and directory/config.ocio as outputs of one transaction (see
    spectrova.files); the folder is made if it is missing."""
    directory = pathlib.Path(directory)

    def write_lut(path):
        _spectrova.write_cube(solver, path, lut_size, title)

    def write_text(path):
        files.write_text(path, build_config(LUT_NAME, title=title).serialize())

    return [files.Output(option, directory / LUT_NAME, write_lut, make_folder=True),
            files.Output(option, directory / CONFIG_NAME, write_text, make_folder=True)]


def write_config(solver, directory, *, lut_size=33, title="spectrova"):
    """Writes directory/config.ocio and its LUT directory/camera.cube, both or
    neither (see config_outputs); returns their paths."""
    return files.write_outputs(config_outputs(directory, solver, lut_size=lut_size, title=title))
