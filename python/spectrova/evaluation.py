"""How well a calibration reproduces the chart: per patch, the calibrated
colour against the reference, as CIEDE2000, both as fitted and as predicted
by a fit that never saw the patch (leave-one-out)."""

import dataclasses
from dataclasses import dataclass

import numpy as np

import _spectrova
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
    # CIEDE2000 of a fit made without this chart position, None when not computed
    loo_delta_e: float | None = None

    @property
    def neutral(self):
        return is_neutral(self.reference_lab)


def _fit(patches, model, linear=False):
    solver = _spectrova.Solver()
    # The keywords reach solve only when given.
    options = {"model": model} if model is not None else {}
    if linear:
        options["linear"] = True
    solver.solve(patches, verbose=False, **options)
    return solver


def _predicted_delta_e(solver, patches):
    """CIEDE2000 of each patch as the solver predicts it, exposure-normalised."""
    means = np.array([p.mean for p in patches], dtype=np.float64).reshape(1, -1, 3)
    scale = np.array([solver.get_reference_exposure() / p.exposure for p in patches])[:, None]
    calibrated = solver.infer(means)[0] * scale
    references = np.array([p.reference_lab for p in patches])
    calibrated_lab = linear_srgb_to_lab(calibrated)
    delta, parts = delta_e_2000(references, calibrated_lab)
    return calibrated, calibrated_lab, delta, parts


# Taken once, so that a Solver standing in for the module's (as tests use)
# changes nothing here.
_MINIMUM_PATCH_COUNT = _spectrova.Solver.minimum_patch_count
_DEFAULT_MODEL = _spectrova.Solver.model_names()[0]


def minimum_leave_one_out_positions(model=None):
    """The fewest chart positions leave_one_out reports on for the model (the
    default one for None): a fit without one of them must still have the
    patches Solver.solve asks of the model, three observations each for its
    parameters."""
    return _MINIMUM_PATCH_COUNT(model if model is not None else _DEFAULT_MODEL) + 1


# The default model's.
MIN_LEAVE_ONE_OUT_POSITIONS = minimum_leave_one_out_positions()


def leave_one_out(patches_per_photo, *, model=None, linear=False):
    """Per record of every photograph, in the order of evaluate(): the
    CIEDE2000 of a fit made without that chart position in any photograph,
    predicting it. None when there are fewer than
    minimum_leave_one_out_positions(model) chart positions: without them there
    is nothing honest to report.

    `model` is handed to Solver.solve when given, and `linear` when true. Each
    fit is quiet."""
    records = [p for patches in patches_per_photo for p in patches]
    positions = sorted({p.chart_index for p in records})
    if len(positions) < minimum_leave_one_out_positions(model):
        return None
    errors = [0.0] * len(records)
    for position in positions:
        kept = [p for p in records if p.chart_index != position]
        left_out = [i for i, p in enumerate(records) if p.chart_index == position]
        try:
            delta = _predicted_delta_e(_fit(kept, model, linear), [records[i] for i in left_out])[2]
        except RuntimeError:  # a fit with non-finite parameters predicts nothing
            delta = np.full(len(left_out), np.inf)
        for i, value in zip(left_out, delta):
            errors[i] = float(value) if np.isfinite(value) else float("inf")
    return errors


def with_leave_one_out(results, errors):
    """The results with their leave-one-out errors filled in (unchanged for None)."""
    if errors is None:
        return list(results)
    return [dataclasses.replace(r, loo_delta_e=e) for r, e in zip(results, errors, strict=True)]


def evaluate(solver, patches_per_photo):
    """One PatchResult per record of every photograph, in order.

    A record measured at exposure e is compared after scaling the model's
    output by E / e, E being the calibration's reference exposure: the same
    normalisation the fit applies."""
    results = []
    for photo, patches in enumerate(patches_per_photo):
        if not patches:
            continue
        calibrated, calibrated_lab, delta, parts = _predicted_delta_e(solver, patches)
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


def describe_missing(missing):
    """Why detect made no record of a chart position, from its MissingPatch:
    its pixels clipped (a channel at or above the upper threshold), too dark (a
    channel at or below the lower one), or too few pixels to measure."""
    inside, clipped, dark = missing.pixel_count, missing.clipped, missing.dark
    if inside < 10:
        return f"too few pixels ({inside} inside its outline, 10 are needed)"
    if clipped >= dark:
        return f"clipped ({clipped} of its {inside} pixels at or above the upper threshold)"
    return f"too dark ({dark} of its {inside} pixels at or below the lower threshold)"
