"""How well a calibration reproduces the chart: per patch, the calibrated
colour against the reference, as CIEDE2000."""

from dataclasses import dataclass

import numpy as np

from spectrova.chart import is_neutral
from spectrova.colorimetry import delta_e_2000, linear_srgb_to_lab


@dataclass(frozen=True)
class PatchResult:
    photo: int  # index of the photograph the patch was measured in
    position: int  # chart position, from 1
    corners: tuple  # the sampled polygon in the photograph, four (x, y) in pixels
    reference_lab: tuple
    measured_rgb: tuple  # camera RGB in [0, 1]
    calibrated_rgb: tuple  # linear sRGB, normalised to the reference exposure
    calibrated_lab: tuple
    delta_e: float
    delta_parts: tuple  # signed lightness, chroma and hue parts of delta_e
    passes_normality: bool
    reliability: float
    pixel_count: int

    @property
    def neutral(self):
        return is_neutral(self.reference_lab)


def evaluate(solver, patches_per_photo):
    """One PatchResult per record of every photograph, in order.

    A record measured at exposure e is compared after scaling the model's
    output by E / e, E being the calibration's reference exposure: the same
    normalisation the fit applies."""
    results = []
    reference_exposure = solver.get_reference_exposure()
    for photo, patches in enumerate(patches_per_photo):
        if not patches:
            continue
        means = np.array([p.mean for p in patches], dtype=np.float64).reshape(1, -1, 3)
        scale = np.array([reference_exposure / p.exposure for p in patches])[:, None]
        calibrated = solver.infer(means)[0] * scale
        references = np.array([p.reference_lab for p in patches])
        calibrated_lab = linear_srgb_to_lab(calibrated)
        delta, parts = delta_e_2000(references, calibrated_lab)
        for i, patch in enumerate(patches):
            results.append(
                PatchResult(
                    photo=photo,
                    position=patch.chart_index + 1,
                    corners=tuple(patch.corners),
                    reference_lab=tuple(patch.reference_lab),
                    measured_rgb=tuple(patch.mean),
                    calibrated_rgb=tuple(calibrated[i]),
                    calibrated_lab=tuple(calibrated_lab[i]),
                    delta_e=float(delta[i]),
                    delta_parts=tuple(parts[i]),
                    passes_normality=patch.normality_tests.overall_passes,
                    reliability=patch.reliability,
                    pixel_count=patch.pixel_count,
                )
            )
    return results


@dataclass(frozen=True)
class Summary:
    count: int
    mean: float
    median: float
    p90: float
    maximum: float


def summarise(values):
    """Mean, median, 90th percentile and maximum; None for no values."""
    values = np.asarray(list(values), dtype=np.float64)
    if values.size == 0:
        return None
    return Summary(
        count=int(values.size),
        mean=float(values.mean()),
        median=float(np.median(values)),
        p90=float(np.percentile(values, 90)),
        maximum=float(values.max()),
    )
