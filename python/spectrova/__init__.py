"""spectrova — camera colour calibration from a photographed 24-patch chart.

The native module ``_spectrova`` does the work; this package re-exports it,
adds ``calibrate`` over paths as well as arrays, and the ``spectrova`` command
line (``python -m spectrova``)::

    import spectrova

    calibration = spectrova.calibrate(["chart.jpg"])  # root-polynomial
    for finding in calibration.findings:
        print(finding.photo, finding.reason)
    if calibration.trustworthy:
        calibration.solver.save("camera.yml")
        spectrova.write_cube(calibration.solver, "camera.cube")

``Solver().solve(spectrova.detect(image))`` fits one model to records alone,
log-cubic unless told otherwise, with no leave-one-out and no checks.
Every error the package raises is a ``spectrova.Error``.
"""

import importlib
import importlib.util

# The version is written once, in pyproject.toml; the build copies it here.
from spectrova._version import __version__

__all__ = [
    "NormalityTestResults",
    "PatchStatistics",
    "MissingPatch",
    "detect",
    "filter_normal",
    "default_reference_lab",
    "read_reference",
    "Solver",
    "LUT",
    "create_lut",
    "check_title",
    "check_lut_domain",
    "write_cube",
    "write_clf",
    "write_icc",
    "write_dcp",
    "check_dcp_lights",
    "write_ti3",
    "encode_output",
    "encode_photo",
    "output_encodings",
    "output_encoding_name",
    "apply_lut",
    "set_num_threads",
    "get_num_threads",
    "Error",
    "InvalidArgument",
    "InvalidType",
    "RuntimeFailure",
    "ChartNotFound",
    "NoPatchToFit",
    "UnusableCalibration",
    "UnreadablePhoto",
    "NEUTRAL_CHROMA",
    "LUMINANCE_WEIGHTS",
    "MINIMUM_PATCH_SAMPLES",
    "MAX_THREADS",
    "CALIBRATE_MODEL",
    "DEFAULT_MAX_PIXELS",
    "WHITE_BALANCE_RULES",
    "is_neutral",
    "linear_srgb_to_lab",
    "lab_to_linear_srgb",
    "delta_e_2000",
    "minimum_leave_one_out_positions",
    "summarise",
    "describe_missing",
    "ErrorSummary",
    "Finding",
    "PatchResult",
    "PhotographResult",
    "Calibration",
    "calibrate",
    "PictureMetadata",
    "read_picture",
    "read_picture_metadata",
    "check_picture_options",
    "encode_picture",
    "ReportCanvas",
    "ocio_config_text",
    "viridis_scale",
]

# Names defined in Python, by the module that defines them; every other name of
# __all__ is the native module's. Each is imported on first use, so that
# importing the package (and `spectrova --version`) loads neither the native
# library nor NumPy.
_PYTHON_NAMES = {"calibrate": "spectrova.calibration", "UnreadablePhoto": "spectrova.photos"}


def __getattr__(name):
    if name in __all__:
        value = getattr(importlib.import_module(_PYTHON_NAMES.get(name, "_spectrova")), name)
    elif (name.isidentifier() and not name.startswith("_")
          and importlib.util.find_spec(f"{__name__}.{name}")):
        value = importlib.import_module(f"{__name__}.{name}")  # as after `import spectrova.x`
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
