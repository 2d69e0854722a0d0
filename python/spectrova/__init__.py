"""spectrova — camera colour calibration from a photographed 24-patch chart.

The native module ``_spectrova`` does the work; this package re-exports it
unchanged and adds the ``spectrova`` command line (``python -m spectrova``)::

    import cv2
    import spectrova

    patches = spectrova.detect(cv2.imread("chart.jpg"))
    solver = spectrova.Solver()
    solver.solve(patches)
    solver.save("camera.yml")
    spectrova.write_cube(solver, "camera.cube")
"""

from importlib.metadata import version as _version

from _spectrova import (
    LUT,
    MissingPatch,
    NormalityTestResults,
    PatchStatistics,
    Solver,
    apply_lut,
    create_lut,
    default_reference_lab,
    detect,
    encode_output,
    encode_photo,
    filter_normal,
    get_num_threads,
    set_num_threads,
    write_clf,
    write_cube,
    write_icc,
    PictureMetadata,
    read_picture,
    read_picture_metadata,
    check_picture_options,
    encode_picture,
)

# The version is written once, in pyproject.toml.
__version__ = _version("spectrova")

__all__ = [
    "NormalityTestResults",
    "PatchStatistics",
    "MissingPatch",
    "detect",
    "filter_normal",
    "default_reference_lab",
    "Solver",
    "LUT",
    "create_lut",
    "write_cube",
    "write_clf",
    "write_icc",
    "encode_output",
    "encode_photo",
    "apply_lut",
    "set_num_threads",
    "get_num_threads",
    "PictureMetadata",
    "read_picture",
    "read_picture_metadata",
    "check_picture_options",
    "encode_picture",
]
