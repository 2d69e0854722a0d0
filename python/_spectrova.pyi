"""spectrova — ColorChecker camera calibration"""

import collections.abc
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

def detect(
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8],
    exposure: typing.SupportsFloat | typing.SupportsIndex = 1.0,
    lower_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.009999999776482582,
    upper_threshold: typing.SupportsFloat | typing.SupportsIndex = 0.9900000095367432,
) -> list[PatchStatistics]:
    """Detect a ColorChecker and extract patch statistics from a BGR image."""

def filter_normal(
    arg0: collections.abc.Sequence[PatchStatistics], /
) -> list[PatchStatistics]:
    """Filter patches to only those passing normality tests."""

def default_reference_lab() -> list[list[float]]:
    """The built-in reference L*a*b* (D50) of the 24-patch chart, in chart order."""

class Solver:
    def __init__(self) -> None: ...
    def solve(
        self,
        patches: collections.abc.Sequence[PatchStatistics],
        /,
        *,
        verbose: bool = True,
        model: str = "log-cubic",
    ) -> None:
        """Fit the calibration model to detected patches."""
    def infer(
        self, arg0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], /
    ) -> numpy.typing.NDArray[numpy.float64]:
        """Apply calibration to a float64 RGB image (H, W, 3)."""
    def infer_levels(self, image: numpy.ndarray) -> numpy.typing.NDArray[numpy.float32]:
        """Apply calibration to a uint8 or uint16 RGB image (H, W, 3), read as v / 255 or v / 65535; float32 result. Exact: the tone curve is tabulated per level."""
    def get_ccm(self) -> numpy.typing.NDArray[numpy.float64]:
        """Get the 3x3 color correction matrix as numpy array."""
    def get_luma_params(self) -> list[float]: ...
    def get_model(self) -> str:
        """The kind of camera model the calibration holds, e.g. "log-cubic"."""
    @staticmethod
    def model_names() -> list[str]:
        """The names of the camera models solve can fit, the default first."""
    def get_reference_exposure(self) -> float: ...
    def get_final_error(self) -> float: ...
    def get_tone_curve_domain(self) -> tuple[float, float]:
        """The smallest and largest channel value the fit saw; (-inf, inf) when unknown."""
    def get_fit_report(self) -> str:
        """The solver's full report of the fit; empty for a loaded calibration."""
    def save(self, arg0: str, /) -> None: ...
    def load(self, arg0: str, /) -> None: ...

class LUT:
    def __repr__(self) -> str: ...

def create_lut(
    solver: Solver, lut_size: typing.SupportsInt | typing.SupportsIndex = 129
) -> LUT:
    """Build an OpenColorIO 3D LUT from a calibration."""

def write_cube(
    solver: Solver,
    path: str,
    lut_size: typing.SupportsInt | typing.SupportsIndex = 33,
    title: str = "spectrova",
) -> None:
    """Write the calibration as a Resolve/Iridas .cube 3D LUT file."""

def apply_lut(
    image: typing.Annotated[numpy.typing.ArrayLike, numpy.uint8], lut: LUT
) -> numpy.typing.NDArray[numpy.float32]:
    """Apply a 3D LUT to a BGR uint8 image. Returns float32 RGB."""
