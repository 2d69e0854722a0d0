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

The config is built by the native module's own OpenColorIO
(_spectrova.ocio_config_text), written at config version 2.1, the first whose
readers (OpenColorIO 2.1 and later) know the built-in ACES transforms it uses.
"""

import pathlib

import _spectrova
from spectrova import files

CONFIG_NAME = "config.ocio"
LUT_NAME = "camera.cube"
SCENE_LINEAR = _spectrova.output_encodings()[0][0]


def config_outputs(directory, solver, *, lut_size=33, title="spectrova", option="--ocio",
                   encoding=SCENE_LINEAR, domain_max=1.0, copyright=""):
    """directory/camera.cube (the calibration by write_cube at lut_size points
    per axis, in encoding over [0, domain_max]) and directory/config.ocio as
    outputs of one transaction (see spectrova.files); the folder is made if it
    is missing. A copyright ends the config's description."""
    directory = pathlib.Path(directory)

    def write_lut(path):
        _spectrova.write_cube(solver, path, lut_size, title, encoding=encoding,
                              domain_max=domain_max)

    def write_text(path):
        files.write_text(path, _spectrova.ocio_config_text(
            LUT_NAME, title=title, encoding=encoding, domain_max=domain_max,
            copyright=copyright))

    return [files.Output(option, directory / LUT_NAME, write_lut, make_folder=True),
            files.Output(option, directory / CONFIG_NAME, write_text, make_folder=True)]


def write_config(solver, directory, *, lut_size=33, title="spectrova", encoding=SCENE_LINEAR,
                 domain_max=1.0):
    """Writes directory/config.ocio and its LUT directory/camera.cube, both or
    neither (see config_outputs); returns their paths."""
    return files.write_outputs(config_outputs(directory, solver, lut_size=lut_size, title=title,
                                              encoding=encoding, domain_max=domain_max))
