"""spectrova — ColorChecker camera calibration"""

import collections.abc
import os
import typing

import numpy
import numpy.typing

class NormalityTestResults:
    @property
    def passes_mardia_skewness(self) -> bool: ...
    @property
    def passes_mardia_kurtosis(self) -> bool: ...
    @property
    def passes_henze_zirkler(self) -> bool: ...
    @property
    def passes_shapiro_per_channel(self) -> list[bool]: ...
    @property
    def overall_passes(self) -> bool: ...

class PatchStatistics:
    @property
    def pixel_count(self) -> int: ...
    @property
    def exposure(self) -> float: ...
    @property
    def reliability(self) -> float: ...
    @property
    def normality_tests(self) -> NormalityTestResults: ...
    @property
    def mean(self) -> list[float]: ...
    @property
    def reference_lab(self) -> list[float]: ...
    @property
    def chart_index(self) -> int: ...
    @property
    def center(self) -> tuple[float, float]: ...
    @property
    def corners(self) -> list[tuple[float, float]]: ...
    @property
    def censored(self) -> tuple[int, int, int]:
        """Per channel R, G, B: 0 measured, +1 clipped (the mean a lower bound), -1 crushed
        (an upper bound). Only detect(..., censored=True) makes records with one."""

class MissingPatch:
    @property
    def chart_index(self) -> int: ...
    @property
    def pixel_count(self) -> int: ...
    @property
    def clipped(self) -> int: ...
    @property
    def dark(self) -> int: ...
    @property
    def corners(self) -> list[tuple[float, float]]: ...

def detect(
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16],
    exposure: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    lower_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.009999999776482582,
    upper_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.9900000095367432,
    *,
    reference_lab: collections.abc.Sequence[
        typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"]
    ]
    | None = None,
    with_missing: bool = False,
    chart: typing.SupportsInt | typing.SupportsIndex = 24,
    censored: bool = False,
) -> list[PatchStatistics] | tuple[list[PatchStatistics], list[MissingPatch]]:
    """Detect a ColorChecker and extract patch statistics from a BGR image.

    A uint16 image is sampled at full depth on the same [0, 1] scale (value / 65535):
    scale 10-, 12- or 14-bit data to the full 16 bits first. Any other dtype is
    refused (TypeError), as are an exposure that is not a finite number above 0 and
    thresholds that are not finite with lower < upper (ValueError). chart is the
    chart looked for, of 24 or 140 patches. reference_lab, one L*a*b* (D50) triple per
    patch in chart order (read_reference reads a chart's measured file), replaces the
    built-in references of the 24-patch chart; the 140-patch chart has none and needs
    it. Another length, a non-finite value or another chart is refused (ValueError).
    with_missing=True returns (patches, missing): a MissingPatch for every chart
    position of the found chart without a record, with the pixel counts that say why.
    censored=True also makes records of patches left with too few accepted pixels
    whose pixels have two channels accepted and the third clipped or crushed: that
    channel's mean is a bound, marked in the record's censored.
    """

def filter_normal(
    arg0: collections.abc.Sequence[PatchStatistics], /
) -> list[PatchStatistics]:
    """Filter patches to only those passing normality tests."""

def default_reference_lab() -> list[list[float]]:
    """The built-in reference L*a*b* (D50) of the 24-patch chart, in chart order."""

def read_reference(
    path: os.PathLike | str | bytes, *, chart: typing.SupportsInt | typing.SupportsIndex = 24
) -> list[list[float]]:
    """The measured L*a*b* (D50) of every patch of the chart of 24 or 140 patches, in
    detect's position order, from a CGATS (IT8) file read by LittleCMS: fields
    LAB_L, LAB_A, LAB_B (relative to D50) or XYZ_X, XYZ_Y, XYZ_Z (Y = 100 for white;
    under D55, D65, D75, A or C adapted to D50 by Bradford), the illuminant from
    ILLUMINANT or WEIGHTING_FUNCTION (D50 when the file states none). Each row's
    position is its SAMPLE_ID (or SAMPLE_NAME): A1..D6 on the 24-patch chart (letter
    the row), A1..N10 on the 140-patch chart (letter the column; detect's order starts
    at A10), or 1..n in the chart maker's order (A1, A2, .. D6; A1, B1, .. N10).
    A file that cannot be read raises RuntimeError; a file that is no CGATS, lacks
    those fields, holds another number of patches, names a position twice or one the
    chart has not, or states an illuminant it cannot be read under, ValueError.
    """

class Solver:
    def __init__(self) -> None: ...
    def solve(
        self,
        patches: collections.abc.Sequence[PatchStatistics],
        /,
        *,
        verbose: bool = True,
        model: str = "log-cubic",
        linear: bool = False,
    ) -> None:
        """Fit the calibration model to detected patches."""
    def infer(
        self, arg0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], /
    ) -> numpy.typing.NDArray[numpy.float64]:
        """Apply calibration to a float64 RGB image (H, W, 3); float32 is converted, other
        dtypes refused (infer_levels takes uint8 and uint16).
        """
    def infer_levels(self, image: numpy.ndarray) -> numpy.typing.NDArray[numpy.float32]:
        """Apply calibration to a uint8 or uint16 RGB image (H, W, 3), read as v / 255 or v / 65535; float32 result. Exact: the tone curve is tabulated per level."""
    def get_ccm(self) -> numpy.typing.NDArray[numpy.float64]:
        """Get the 3x3 color correction matrix as numpy array."""
    def get_luma_params(self) -> list[float]: ...
    def get_parameters(self) -> dict[str, numpy.typing.NDArray[numpy.float64]]:
        """Every parameter block of the calibration by name, whatever its model: for
        log-cubic 'luma_params' (4,), 'color_matrix' (3, 3) and 'tone_curve_domain' (2,);
        for root-polynomial 'tone_curve' (3,: g1, g2, w), 'tone_curve_domain' and
        'rp_matrix' (3, 6). get_ccm and get_luma_params hold for log-cubic only.
        """
    def get_model(self) -> str:
        """The kind of camera model the calibration holds, e.g. "log-cubic"."""
    @staticmethod
    def model_names() -> list[str]:
        """The names of the camera models solve can fit, the default first."""
    @staticmethod
    def minimum_patch_count(model: str) -> int:
        """The fewest patches solve fits the model to: three observations each, at
        least as many as the model's parameters.
        """
    def get_reference_exposure(self) -> float: ...
    def get_final_error(self) -> float: ...
    def get_tone_curve_domain(self) -> tuple[float, float]:
        """The smallest and largest channel value the fit saw; (-inf, inf) when unknown."""
    def get_fit_report(self) -> str:
        """The solver's full report of the fit; empty for a loaded calibration."""
    def get_white_balance(self) -> tuple[str, tuple[float, float, float]]:
        """(rule, (red, green, blue)): how the fitted raw camera values were white-balanced,
        rule one of WHITE_BALANCE_RULES; ('', (1, 1, 1)) when the calibration records none.
        """
    def set_white_balance(
        self,
        rule: str,
        multipliers: typing.Annotated[
            collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"
        ] = [1.0, 1.0, 1.0],
    ) -> None:
        """Record how the fitted raw camera values were white-balanced: rule one of
        WHITE_BALANCE_RULES ('' records none) and the multipliers (red, green, blue).
        """
    def save(self, arg0: str, /) -> None: ...
    def load(self, arg0: str, /) -> None: ...

class LUT:
    def __repr__(self) -> str: ...

def create_lut(
    solver: Solver,
    lut_size: typing.SupportsInt | typing.SupportsIndex = 129,
    *,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> LUT:
    """Build an OpenColorIO 3D LUT from a calibration.

    encoding: the output of the calibration (scene-linear sRGB, D65) as
    'Linear Rec.709 (sRGB)' (unchanged), 'sRGB - Texture' (sRGB curve), 'Camera Rec.709'
    (BT.709 camera curve), 'ACEScg' (AP1 primaries, linear) or 'ACEScct' (AP1, ACEScct
    log), encoded by OpenColorIO, or any alias that output_encodings lists; the ACES two
    need its built-in transforms. exposure_scale multiplies the
    scene-linear output before encoding; domain_max widens the input domain from
    [0, 1] to [0, domain_max].
    """

def check_title(title: str, name: str = "title") -> None:
    """Raise ValueError, naming the title by name, when it cannot be carried by every
    file it may go into (a cube's TITLE line, a CLF's name, an ICC description, an
    OpenColorIO config): not UTF-8, a double quote or a line break, another control
    character, more than 1024 characters.
    """

def check_lut_domain(
    solver: Solver,
    *,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> None:
    """Raise ValueError when the options cannot make a LUT (domain_max
    beyond float32, among others) or, given a solver, when the calibration
    over [0, domain_max], scaled and encoded, is not finite in float32 at
    a corner of the domain: the check the LUT and profile writers make
    before any work.

    encoding: the output of the calibration (scene-linear sRGB, D65) as
    'Linear Rec.709 (sRGB)' (unchanged), 'sRGB - Texture' (sRGB curve), 'Camera Rec.709'
    (BT.709 camera curve), 'ACEScg' (AP1 primaries, linear) or 'ACEScct' (AP1, ACEScct
    log), encoded by OpenColorIO, or any alias that output_encodings lists; the ACES two
    need its built-in transforms. exposure_scale multiplies the
    scene-linear output before encoding; domain_max widens the input domain from
    [0, 1] to [0, domain_max].
    """

def write_cube(
    solver: Solver,
    path: str,
    lut_size: typing.SupportsInt | typing.SupportsIndex = 33,
    title: str = "spectrova",
    *,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> None:
    """Write the calibration as a Resolve/Iridas .cube 3D LUT file.

    encoding: the output of the calibration (scene-linear sRGB, D65) as
    'Linear Rec.709 (sRGB)' (unchanged), 'sRGB - Texture' (sRGB curve), 'Camera Rec.709'
    (BT.709 camera curve), 'ACEScg' (AP1 primaries, linear) or 'ACEScct' (AP1, ACEScct
    log), encoded by OpenColorIO, or any alias that output_encodings lists; the ACES two
    need its built-in transforms. exposure_scale multiplies the
    scene-linear output before encoding; domain_max widens the input domain from
    [0, 1] to [0, domain_max].
    """

def write_clf(
    solver: Solver,
    path: str,
    lut_size: typing.SupportsInt | typing.SupportsIndex = 33,
    title: str = "spectrova",
    *,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> None:
    """Write the calibration as a Common LUT Format (CLF) process list: a 1D
    shaper and a 3D LUT, then the encoding, through OpenColorIO's writer.

    encoding: the output of the calibration (scene-linear sRGB, D65) as
    'Linear Rec.709 (sRGB)' (unchanged), 'sRGB - Texture' (sRGB curve), 'Camera Rec.709'
    (BT.709 camera curve), 'ACEScg' (AP1 primaries, linear) or 'ACEScct' (AP1, ACEScct
    log), encoded by OpenColorIO, or any alias that output_encodings lists; the ACES two
    need its built-in transforms. exposure_scale multiplies the
    scene-linear output before encoding; domain_max widens the input domain from
    [0, 1] to [0, domain_max].
    """

def write_icc(
    solver: Solver,
    path: str,
    *,
    version: typing.SupportsInt | typing.SupportsIndex = 4,
    description: str = "spectrova",
    copyright: str = "",
    lut_size: typing.SupportsInt | typing.SupportsIndex = 33,
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> None:
    """Write the calibration as an ICC input profile through LittleCMS: camera RGB to
    CIE L*a*b* (D50), ICC version 4 or 2, a shaper and a lattice of lut_size points
    per axis; the device value v stands for the camera value v * domain_max.
    """

def encode_output(
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.float32],
    *,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
) -> numpy.typing.NDArray[numpy.float32]:
    """Apply an exposure scale and an output encoding to a float32 RGB image of a
    calibration's output (scene-linear sRGB), through the same OpenColorIO transforms
    as create_lut; returns a new float32 array. Encodings as for create_lut.
    """

def encode_photo(
    solver: Solver,
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16],
    *,
    bit_depth: typing.SupportsInt | typing.SupportsIndex = 8,
    encoding: str = "Linear Rec.709 (sRGB)",
    exposure_scale: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    channels: str = "rgb",
) -> numpy.ndarray:
    """Apply a calibration to a uint8 or uint16 photograph (H, W, 3) and encode it in one
    pass: infer_levels, then encode_output's exposure scale and encoding, then for
    bit_depth 8 or 16 the values clipped to [0, 1] and rounded to uint8 or uint16 (32:
    float32, unclipped). channels ('rgb' or 'bgr') is the order of both the photograph
    and the result. Encodings as for create_lut.
    """

def output_encodings() -> list[tuple[str, list[str]]]:
    """Every output encoding as (canonical name, aliases), the canonical names
    those of OpenColorIO's ACES configs; any of them is accepted, ignoring case.
    """

def output_encoding_name(name: str) -> str:
    """The canonical name of an encoding given by any of its names, ignoring case.
    Raises ValueError for a name no encoding has.
    """

def apply_lut(
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8], lut: LUT
) -> numpy.typing.NDArray[numpy.float32]:
    """Apply a 3D LUT to a BGR uint8 image (other dtypes refused). Returns float32 RGB."""

def set_num_threads(threads: typing.SupportsInt | typing.SupportsIndex) -> None:
    """Set the threads of the parallel loops of detect, infer_levels and encode_photo
    (cv::setNumThreads of the OpenCV this module uses), from 1 to MAX_THREADS;
    another count raises InvalidArgument (a ValueError).
    """

def get_num_threads() -> int:
    """The threads of the parallel loops of detect, infer_levels and encode_photo."""

class Error(Exception):
    """Every error of spectrova."""

class InvalidArgument(Error, ValueError):
    """An argument the library cannot work with (also a ValueError)."""

class ChartNotFound(Error, RuntimeError):
    """A photograph shows no chart the detector finds."""

class NoPatchToFit(Error, RuntimeError):
    """Filtering left no patch to fit."""

class UnusableCalibration(Error, RuntimeError):
    """A calibration file that cannot be read or used (also a RuntimeError)."""

class InvalidType(Error, TypeError):
    """An argument of a kind the library does not take, such as an array of
    another dtype or shape (also a TypeError)."""

class RuntimeFailure(Error, RuntimeError):
    """Work the library could not do: a file it cannot read or write, a
    Solver without a calibration (also a RuntimeError)."""

NEUTRAL_CHROMA: float
LUMINANCE_WEIGHTS: tuple[float, float, float]
MINIMUM_PATCH_SAMPLES: int
MAX_THREADS: int
CALIBRATE_MODEL: str
DEFAULT_MAX_PIXELS: int
WHITE_BALANCE_RULES: list

def is_neutral(
    reference_lab: typing.Annotated[
        collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"
    ],
) -> bool:
    """Whether a reference L*a*b* is one of the chart's greys: chroma at most NEUTRAL_CHROMA."""

def linear_srgb_to_lab(
    rgb: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """Linear sRGB (D65) to CIE L*a*b* relative to D50 (Bradford), over the last axis of
    an array of shape (..., 3): the conversion the fit minimises its error in.
    """

def lab_to_linear_srgb(
    lab: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> numpy.typing.NDArray[numpy.float64]:
    """The inverse of linear_srgb_to_lab."""

def delta_e_2000(
    reference: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
    sample: typing.Annotated[numpy.typing.ArrayLike, numpy.float64],
) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
    """CIEDE2000 from reference to sample (L*a*b* arrays of one shape (..., 3)) and its
    signed weighted lightness, chroma and hue parts (dL'/S_L, dC'/S_C, dH'/S_H):
    (totals of shape (...), parts of shape (..., 3)).
    """

def minimum_leave_one_out_positions(model: str) -> int:
    """The fewest chart positions calibrate reports leave-one-out errors on for the model:
    one more than Solver.minimum_patch_count(model).
    """

def describe_missing(missing: MissingPatch) -> str:
    """Why detect made no record of a chart position (clipped, too dark, or too few pixels)."""

class ErrorSummary:
    @property
    def count(self) -> int: ...
    @property
    def mean(self) -> float: ...
    @property
    def median(self) -> float: ...
    @property
    def p90(self) -> float: ...
    @property
    def max(self) -> float: ...

def summarise(
    errors: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex],
) -> ErrorSummary | None:
    """Mean, median, 90th percentile (linear between ranks) and maximum of a list of
    errors; None for an empty list.
    """

class Finding:
    @property
    def photo(self) -> str | None:
        """The photograph's name; None for the whole calibration."""
    @property
    def check(self) -> str: ...
    @property
    def reason(self) -> str: ...

class PatchResult:
    @property
    def photo(self) -> int:
        """Index of the photograph."""
    @property
    def position(self) -> int:
        """Chart position, from 1."""
    @property
    def corners(self) -> list[tuple[float, float]]: ...
    @property
    def reference_lab(self) -> typing.Annotated[list[float], "FixedSize(3)"]: ...
    @property
    def measured_rgb(self) -> typing.Annotated[list[float], "FixedSize(3)"]: ...
    @property
    def calibrated_rgb(self) -> typing.Annotated[list[float], "FixedSize(3)"]: ...
    @property
    def calibrated_lab(self) -> typing.Annotated[list[float], "FixedSize(3)"]: ...
    @property
    def delta_e(self) -> float: ...
    @property
    def delta_parts(self) -> tuple[float, float, float]: ...
    @property
    def loo_delta_e(self) -> float | None: ...
    @property
    def loo_delta_parts(self) -> tuple[float, float, float] | None: ...
    @property
    def neutral(self) -> bool: ...
    @property
    def passes_normality(self) -> bool: ...
    @property
    def reliability(self) -> float: ...
    @property
    def pixel_count(self) -> int: ...
    @property
    def censored(self) -> tuple[int, int, int]:
        """The record's censored channels (PatchStatistics.censored): its input is partly
        unknown, and the summaries leave it out."""

class PhotographResult:
    @property
    def records(self) -> list[PatchStatistics]: ...
    @property
    def missing(self) -> list[MissingPatch]: ...
    @property
    def reasons(self) -> list[str]: ...

class Calibration:
    @property
    def solver(self) -> Solver: ...
    @property
    def usable(self) -> bool: ...
    @property
    def trustworthy(self) -> bool: ...
    @property
    def photographs(self) -> list[PhotographResult]: ...
    @property
    def results(self) -> list[PatchResult]: ...
    @property
    def positions(self) -> int: ...
    @property
    def leave_one_out(self) -> ErrorSummary | None: ...
    @property
    def leave_one_out_neutral(self) -> ErrorSummary | None: ...
    @property
    def fitted(self) -> ErrorSummary | None: ...
    @property
    def fitted_neutral(self) -> ErrorSummary | None: ...
    @property
    def findings(self) -> list[Finding]: ...

def calibrate(
    images: collections.abc.Sequence[
        typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16]
    ],
    exposures: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex],
    names: collections.abc.Sequence[str],
    *,
    model: str = "root-polynomial",
    linear: bool = False,
    filter_normal: bool = False,
    chart: typing.SupportsInt | typing.SupportsIndex = 24,
    reference_lab: collections.abc.Sequence[
        typing.Annotated[
            collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"
        ]
    ]
    | None = None,
    verbose: bool = False,
    on_detect: collections.abc.Callable[[int], None] | None = None,
    censored: bool | None = None,
) -> Calibration:
    """Calibrate a camera from photographs of the chart (uint8 or uint16 BGR arrays, one
    exposure and one name each): detection, the fit, leave-one-out and every quality
    check in one call. on_detect(i) is called before the chart is looked for in
    photograph i. chart and reference_lab choose the chart and its references as for
    detect. Raises ChartNotFound for a photograph without a chart, NoPatchToFit
    when filter_normal leaves nothing. censored (None: CalibrateOptions' default, on, as
    in the command) also fits patches with one channel crushed to black, that channel a
    bound; False leaves them missing.
    """

class PictureMetadata:
    """What a picture file says besides its pixels (EXIF, XMP, GPS, ICC profile, orientation), as OpenImageIO names it."""

    def __init__(self) -> None: ...
    @property
    def orientation(self) -> int:
        """The EXIF/TIFF orientation as stored (1 to 8; 1 when none)."""

    @property
    def icc_profile(self) -> bytes:
        """The embedded ICC profile (empty when none)."""

    @property
    def cmyk(self) -> bool:
        """Whether the file stores CMYK inks."""

    @property
    def foreign_colour(self) -> str:
        """Why the embedded profile says the values are not a camera's RGB, or '' when it does not."""

    def attributes(self) -> dict[str, str]:
        """Every attribute, name to its value as text."""

def read_picture(
    path: str,
    *,
    max_pixels: typing.SupportsInt | typing.SupportsIndex = 1000000000,
    floats_at_16_bits: bool = False,
) -> tuple[numpy.ndarray, str, str, PictureMetadata]:
    """Read a picture through OpenImageIO: (pixels, stored_type, format, metadata). The
    pixels are turned upright as the orientation says, BGR (or grey), uint8 or uint16
    as stored, float32 for anything else, or with floats_at_16_bits uint16 levels of
    float samples (clipped to [0, 1], NaN to 0, times 65535, rounded half to even),
    made without a float copy of the picture; stored_type names the samples as stored
    (uint8, uint16, float16, float32, ...). Raises RuntimeError 'cannot be read as an
    image (...)', 'Not a regular file: PATH'; ValueError for a picture refused from
    its header: more than max_pixels pixels (width times height), several images
    (an OpenEXR file of several parts), OpenEXR integer samples.
    """

def read_picture_metadata(path: str) -> PictureMetadata:
    """The metadata of a file OpenImageIO can open (a raw file, say); empty otherwise."""

def check_picture_options(
    path: str, *, encoding: str, bit_depth: typing.SupportsInt | typing.SupportsIndex
) -> None:
    """Raise ValueError when the picture format that path's extension names cannot hold
    the encoding at bit_depth (JPEG: sRGB - Texture or Camera Rec.709 at 8 bits;
    OpenEXR: Linear Rec.709 (sRGB) or ACEScg, 16 half or 32 float; PNG: 8 or 16).
    """

def encode_picture(
    path: str,
    pixels: numpy.ndarray,
    *,
    encoding: str,
    bit_depth: typing.SupportsInt | typing.SupportsIndex,
    metadata: PictureMetadata = PictureMetadata(),
    software: str = "spectrova",
    channels: str = "rgb",
) -> bytes | None:
    """Encode pixels (uint8, uint16 or float32 for bit_depth 8, 16 or 32; float32 for
    OpenEXR) in the format path's extension names and return the file's bytes: PNG,
    OpenEXR (PIZ; half for 16, float for 32) or JPEG; a TIFF (deflate, 64-row strips) is
    written at path and None returned. The file carries the metadata with its
    orientation reset to 1, software as its Software tag, and the encoding as an ICC
    profile, PNG's cICP where one fits, OpenEXR's chromaticities. channels: 'rgb' or
    'bgr', the order of pixels. A JPEG leaves out the attributes that make a metadata
    block longer than one of its segments holds (65,533 bytes), with a UserWarning
    naming them.
    """

class ReportCanvas:
    """A piece of the report picture, 8-bit BGR, drawn with the module's OpenCV."""

    def __init__(
        self,
        width: typing.SupportsInt | typing.SupportsIndex,
        height: typing.SupportsInt | typing.SupportsIndex,
        grey: typing.SupportsInt | typing.SupportsIndex,
    ) -> None:
        """width x height pixels of one grey level."""

    @staticmethod
    def scaled(
        picture: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8 | numpy.uint16],
        region: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(4)"
        ],
        size: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ],
    ) -> ReportCanvas:
        """The region (x0, y0, x1, y1) of a uint8 or uint16 BGR picture (16-bit levels
        taken to 8 bits), resized to size (width, height) by pixel-area averaging.
        Raises ValueError when the region does not lie inside the picture.
        """

    def label(
        self,
        text: str,
        origin: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ],
        *,
        scale: typing.SupportsFloat | typing.SupportsIndex = 0.5,
        thickness: typing.SupportsInt | typing.SupportsIndex = 1,
        halo: bool = True,
    ) -> None:
        """White text with the left end of its baseline at origin (x, y), in OpenCV's
        Hershey simplex font at scale; over a black outline when halo.
        """

    def outline(
        self,
        points: collections.abc.Sequence[
            typing.Annotated[
                collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex],
                "FixedSize(2)",
            ]
        ],
        bgr: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(3)"
        ],
        thickness: typing.SupportsInt | typing.SupportsIndex,
    ) -> None:
        """The closed antialiased polygon through points [(x, y), ...]."""

    def rectangle(
        self,
        corner: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ],
        opposite: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ],
        bgr: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(3)"
        ],
        thickness: typing.SupportsInt | typing.SupportsIndex,
    ) -> None:
        """The rectangle between two opposite corners (x, y), filled when thickness is
        negative.
        """

    def place(
        self,
        picture: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8],
        origin: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ],
        *,
        size: typing.Annotated[
            collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(2)"
        ]
        | None = None,
    ) -> None:
        """An (H, W, 3) uint8 BGR picture placed with its top left at origin (x, y),
        resized bilinearly to size (width, height) first when given. Raises ValueError
        when it does not fit.
        """

    @property
    def pixels(self) -> numpy.ndarray:
        """A copy of the pixels, (H, W, 3) uint8 BGR."""

def viridis_scale() -> numpy.ndarray:
    """OpenCV's viridis colour map, (256, 1, 3) uint8 BGR from dark violet to yellow."""

def ocio_config_text(
    lut_file: str,
    *,
    title: str = "spectrova",
    encoding: str = "Linear Rec.709 (sRGB)",
    domain_max: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    copyright: str = "",
) -> str:
    """The text of an OpenColorIO config (version 2.1) for a camera calibrated in
    lut_file, a .cube beside the config holding the calibration in encoding (any of
    its names) over the input domain [0, domain_max]. Raises ValueError for an unknown
    encoding or a domain_max that is not positive and finite.
    """

def write_ti3(
    path: str,
    patches: collections.abc.Sequence[
        tuple[
            typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"],
            typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(3)"],
        ]
    ],
    *,
    description: str = "spectrova",
) -> None:
    """Write the patches, (device RGB in [0, 1], reference L*a*b* D50) pairs, as an
    ArgyllCMS .ti3 CGATS file of an input device (DEVICE_CLASS INPUT, RGB_R/G/B on
    0..100, LAB_L/A/B), which colprof makes a profile from. Raises ValueError 'No
    measurement to write.' or 'A measurement holds a non-finite value.'.
    """

def write_dcp(
    solver: Solver,
    path: str,
    *,
    unique_camera_model: str,
    profile_name: str = "",
    copyright: str = "",
    white_cct: typing.SupportsFloat | typing.SupportsIndex = 6504.0,
    second_light: tuple[Solver, typing.SupportsFloat | typing.SupportsIndex] | None = None,
) -> None:
    """Write a raw calibration as a DNG camera profile (.dcp) for Adobe's raw converters
    and RawTherapee: ForwardMatrix1 (white-balanced camera RGB to XYZ D50),
    ColorMatrix1 (XYZ to raw camera RGB under CalibrationIlluminant1, the standard
    illuminant nearest white_cct), the rest of the calibration as a hue-saturation map,
    and no tone curve. second_light, (solver, white_cct) of the same camera under
    another light, makes a dual-illuminant profile: a ColorMatrix, ForwardMatrix and
    hue-saturation map for each light, the lower temperature first, which the converter
    interpolates between by the shot's white balance. Raises ValueError for a
    calibration not of raw files, an empty unique_camera_model, or two lights nearest
    one standard illuminant (check_dcp_lights).
    """

def check_dcp_lights(
    white_cct: typing.SupportsFloat | typing.SupportsIndex,
    second_white_cct: typing.SupportsFloat | typing.SupportsIndex,
) -> None:
    """Raise ValueError unless two lights (correlated colour temperatures, K) are nearest
    different standard illuminants (A, D50, D55, D65, D75), as the two of a
    dual-illuminant DNG camera profile must be.
    """
