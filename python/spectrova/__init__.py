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

from _spectrova import (
    CALIBRATE_MODEL,
    LUMINANCE_WEIGHTS,
    LUT,
    MINIMUM_PATCH_SAMPLES,
    NEUTRAL_CHROMA,
    WHITE_BALANCE_RULES,
    Calibration,
    ChartNotFound,
    Error,
    ErrorSummary,
    Finding,
    InvalidArgument,
    MissingPatch,
    NoPatchToFit,
    NormalityTestResults,
    PatchResult,
    PatchStatistics,
    PhotographResult,
    PictureMetadata,
    Solver,
    UnusableCalibration,
    apply_lut,
    create_lut,
    default_reference_lab,
    delta_e_2000,
    describe_missing,
    detect,
    encode_output,
    encode_photo,
    filter_normal,
    get_num_threads,
    is_neutral,
    lab_to_linear_srgb,
    linear_srgb_to_lab,
    minimum_leave_one_out_positions,
    output_encoding_name,
    output_encodings,
    read_reference,
    set_num_threads,
    summarise,
    write_clf,
    write_cube,
    write_dcp,
    write_icc,
    write_ti3,
    check_picture_options,
    encode_picture,
    read_picture,
    read_picture_metadata,
    ReportCanvas,
    ocio_config_text,
    viridis_scale,
)
from spectrova.calibration import calibrate
from spectrova.photos import UnreadablePhoto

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
    "write_cube",
    "write_clf",
    "write_icc",
    "write_dcp",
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
    "ChartNotFound",
    "NoPatchToFit",
    "UnusableCalibration",
    "UnreadablePhoto",
    "NEUTRAL_CHROMA",
    "LUMINANCE_WEIGHTS",
    "MINIMUM_PATCH_SAMPLES",
    "CALIBRATE_MODEL",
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
