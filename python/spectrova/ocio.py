"""An OpenColorIO configuration for a calibrated camera.

The camera becomes an input colour space, `camera`: its values are the
camera's encoded RGB as photographed (levels over full scale), and its
transform to the reference, scene-linear sRGB (Rec.709 primaries, D65), is the
calibration itself, its own linearisation included, baked into a .cube 3D LUT
beside the config and interpolated tetrahedrally. Every output encoding of the
library is a colour space of the same name (the names of OpenColorIO's ACES
configs, with the library's aliases), so the spellings tools ask for work:
`sRGB`, `linear`, `ACEScg`, `ACEScct`. An sRGB display with one view shows
them::

    write_config(solver, "camera-ocio")   # camera-ocio/config.ocio, camera.cube
    # oiiotool --colorconfig camera-ocio/config.ocio photo.png \\
    #     --colorconvert camera sRGB -o calibrated.png

The config is built with PyOpenColorIO and written at config version 2.1, the
first whose readers (OpenColorIO 2.1 and later) know the built-in ACES
transforms it uses.
"""

import pathlib

import numpy as np
import PyOpenColorIO as OCIO

import _spectrova
from spectrova import files
from spectrova.colorimetry import colour

CAMERA = "camera"
DISPLAY = "sRGB - Display"
RAW = "Raw"
XYZ = "CIE-XYZ-D65"
ACES = "ACES2065-1"
CONFIG_NAME = "config.ocio"
LUT_NAME = CAMERA + ".cube"

# The library's encodings by canonical name; the first is the calibration's
# own output, the config's reference.
_ENCODINGS = dict(_spectrova.output_encodings())
SCENE_LINEAR = next(iter(_ENCODINGS))
SRGB = "sRGB - Texture"
LOG = "ACEScct"

# OpenColorIO's built-in transforms that the library's ACES encodings are made
# of, so that the config gives what apply and the cube give.
_AP1_TO_REC709 = "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"
_ACESCCT_TO_LINEAR = "CURVE - ACEScct-LOG_to_LINEAR"
_ACESCG_TO_ACES = "ACEScg_to_ACES2065-1"


def _encoding_curve(gamma, offset):
    """OpenColorIO's power curve with a linear toe, run backwards to encode;
    the toe continues through negative values."""
    return OCIO.ExponentWithLinearTransform(
        gamma=[gamma, gamma, gamma, 1.0], offset=[offset, offset, offset, 0.0],
        negativeStyle=OCIO.NEGATIVE_LINEAR, direction=OCIO.TRANSFORM_DIR_INVERSE)


def _inverse_builtin(style):
    return OCIO.BuiltinTransform(style=style, direction=OCIO.TRANSFORM_DIR_INVERSE)


# Each encoding's transform from the reference (None: the reference itself),
# and how the config describes it.
_FROM_REFERENCE = {
    SCENE_LINEAR: (lambda: None, "Utility", "scene-linear",
                   "Scene-linear sRGB: Rec.709 primaries, D65 white; the reference"),
    SRGB: (lambda: _encoding_curve(2.4, 0.055), "Utility", "sdr-video",
           "The sRGB curve (IEC 61966-2-1) on Rec.709 primaries, unclipped"),
    "Camera Rec.709": (lambda: _encoding_curve(1.0 / 0.45, 0.099), "Utility", "sdr-video",
                       "The BT.709 camera curve on Rec.709 primaries, unclipped"),
    "ACEScg": (lambda: _inverse_builtin(_AP1_TO_REC709), "ACES", "scene-linear",
               "ACEScg: AP1 primaries, linear"),
    LOG: (lambda: OCIO.GroupTransform([_inverse_builtin(_AP1_TO_REC709),
                                       _inverse_builtin(_ACESCCT_TO_LINEAR)]),
          "ACES", "log", "ACEScct: AP1 primaries, the ACEScct log curve"),
}


def _xyz_from_reference():
    """Linear sRGB to CIE XYZ (D65), from colour-science."""
    entries = np.zeros((4, 4))
    entries[:3, :3] = colour.RGB_COLOURSPACES["sRGB"].matrix_RGB_to_XYZ
    entries[3, 3] = 1.0
    return OCIO.MatrixTransform(matrix=entries.ravel().tolist())


def _colour_space(name, family, description, *, encoding="", data=False, aliases=()):
    return OCIO.ColorSpace(referenceSpace=OCIO.REFERENCE_SPACE_SCENE, name=name, family=family,
                           encoding=encoding, isData=data, description=description,
                           aliases=list(aliases))


def _encoding_space(name):
    transform, family, kind, description = _FROM_REFERENCE[name]
    space = _colour_space(name, family, description, encoding=kind, aliases=_ENCODINGS[name])
    if (from_reference := transform()) is not None:
        space.setTransform(from_reference, OCIO.COLORSPACE_DIR_FROM_REFERENCE)
    return space


def _camera_space(lut_file, encoding, domain_max):
    """The camera as photographed: the cube takes its values to the encoding's
    values, which the encoding's own space takes back to the reference."""
    to_reference = OCIO.GroupTransform(
        [OCIO.FileTransform(src=lut_file, interpolation=OCIO.INTERP_TETRAHEDRAL)])
    if (from_reference := _FROM_REFERENCE[encoding][0]()) is not None:
        # A group run backwards inverts whatever direction its members have.
        to_reference.appendTransform(OCIO.GroupTransform(
            [from_reference], direction=OCIO.TRANSFORM_DIR_INVERSE))
    space = _colour_space(
        CAMERA, "Input",
        f"The camera's encoded RGB as photographed (levels over full scale, 0 to "
        f"{domain_max:g}), calibrated to scene-linear sRGB at the calibration's reference "
        f"exposure by {lut_file}, which holds the calibration, its own linearisation "
        f"included, in {encoding}")
    space.setTransform(to_reference, OCIO.COLORSPACE_DIR_TO_REFERENCE)
    return space


def build_config(lut_file, *, title="spectrova", encoding=SCENE_LINEAR, domain_max=1.0):
    """The config as a PyOpenColorIO Config; lut_file is the cube's file name,
    found beside the config, holding the calibration in encoding (any of its
    names) over the input domain [0, domain_max]."""
    encoding = _spectrova.output_encoding_name(encoding)
    config = OCIO.Config()
    config.setMajorVersion(2)
    config.setMinorVersion(1)
    config.setName(title)
    config.setDescription(f"{title}: a camera calibrated by spectrova")
    config.setSearchPath(".")

    for name in _ENCODINGS:
        config.addColorSpace(_encoding_space(name))
    config.addColorSpace(_camera_space(lut_file, encoding, domain_max))

    # The sRGB display, of values clipped to [0, 1] as spectrova's own 8- and
    # 16-bit sRGB output clips them.
    display = _colour_space(DISPLAY, "Display", "sRGB display encoding (IEC 61966-2-1)",
                            encoding="sdr-video", aliases=("srgb_display",))
    display.setTransform(OCIO.GroupTransform([
        OCIO.RangeTransform(minInValue=0.0, maxInValue=1.0, minOutValue=0.0, maxOutValue=1.0),
        _encoding_curve(2.4, 0.055),
    ]), OCIO.COLORSPACE_DIR_FROM_REFERENCE)
    config.addColorSpace(display)

    config.addColorSpace(_colour_space(RAW, "Utility", "Values passed through untouched",
                                       data=True))
    xyz = _colour_space(XYZ, "Utility", "CIE XYZ with the D65 white of the reference",
                        encoding="scene-linear")
    xyz.setTransform(_xyz_from_reference(), OCIO.COLORSPACE_DIR_FROM_REFERENCE)
    config.addColorSpace(xyz)
    # Through ACEScg, so that the two ACES spaces differ by the ACES matrix alone.
    aces = _colour_space(ACES, "ACES", "ACES2065-1: AP0 primaries, Bradford adaptation from D65",
                         encoding="scene-linear", aliases=("aces2065_1", "lin_ap0"))
    aces.setTransform(OCIO.GroupTransform([
        _inverse_builtin(_AP1_TO_REC709),
        OCIO.BuiltinTransform(style=_ACESCG_TO_ACES),
    ]), OCIO.COLORSPACE_DIR_FROM_REFERENCE)
    config.addColorSpace(aces)

    for role, space in ((OCIO.ROLE_DEFAULT, SCENE_LINEAR), (OCIO.ROLE_REFERENCE, SCENE_LINEAR),
                        (OCIO.ROLE_SCENE_LINEAR, SCENE_LINEAR),
                        (OCIO.ROLE_RENDERING, SCENE_LINEAR),
                        (OCIO.ROLE_COMPOSITING_LOG, LOG), (OCIO.ROLE_COLOR_TIMING, LOG),
                        (OCIO.ROLE_COLOR_PICKING, SRGB), (OCIO.ROLE_TEXTURE_PAINT, SRGB),
                        (OCIO.ROLE_MATTE_PAINT, SRGB), (OCIO.ROLE_DATA, RAW),
                        (OCIO.ROLE_INTERCHANGE_SCENE, ACES),
                        (OCIO.ROLE_INTERCHANGE_DISPLAY, XYZ)):
        config.setRole(role, space)
    config.addDisplayView("sRGB", "Standard", DISPLAY)
    config.addDisplayView("sRGB", RAW, RAW)
    config.setActiveDisplays("sRGB")
    config.setActiveViews("Standard")
    config.validate()
    return config


def config_outputs(directory, solver, *, lut_size=33, title="spectrova", option="--ocio",
                   encoding=SCENE_LINEAR, domain_max=1.0):
    """directory/camera.cube (the calibration by write_cube at lut_size points
    per axis, in encoding over [0, domain_max]) and directory/config.ocio as
    outputs of one transaction (see spectrova.files); the folder is made if it
    is missing."""
    directory = pathlib.Path(directory)

    def write_lut(path):
        _spectrova.write_cube(solver, path, lut_size, title, encoding=encoding,
                              domain_max=domain_max)

    def write_text(path):
        config = build_config(LUT_NAME, title=title, encoding=encoding, domain_max=domain_max)
        files.write_text(path, config.serialize())

    return [files.Output(option, directory / LUT_NAME, write_lut, make_folder=True),
            files.Output(option, directory / CONFIG_NAME, write_text, make_folder=True)]


def write_config(solver, directory, *, lut_size=33, title="spectrova", encoding=SCENE_LINEAR,
                 domain_max=1.0):
    """Writes directory/config.ocio and its LUT directory/camera.cube, both or
    neither (see config_outputs); returns their paths."""
    return files.write_outputs(config_outputs(directory, solver, lut_size=lut_size, title=title,
                                              encoding=encoding, domain_max=domain_max))
