"""Whether a calibration can be trusted: checks on the measured chart before
the fit and on the fitted calibration after it. Each check that fails gives a
Finding, a plain sentence naming the photograph and the reason.

Every threshold below comes from measurements on good inputs (the real
photographs under tests/data/photos and rendered charts) and on the bad ones
each check exists for; the comment beside it gives the figures."""

import math
import re
from dataclasses import dataclass

import numpy as np

from spectrova.chart import NEUTRAL_CHROMA, REFERENCE_LAB, is_neutral
from spectrova.colorimetry import lab_to_linear_srgb

# Held-out error of fits on random subsets of a chart (15 draws per size, mean
# CIEDE2000 on the positions left out; real hand-held and on-sheet photographs):
# with 2 to 4 chart positions the 90th percentile of that error is 11 to 46,
# with 5 to 6 still 6 to 25, from 8 positions it stays at or below 8 (medians
# 4.3 to 5.7, against 3.8 when all 24 are fitted).
MIN_PATCHES = 8
# With 8 chromatic patches, adding 2 greys brings the held-out mean from 5.6 to
# 4.5 (hand-held) and 5.7 to 4.6 (on-sheet): the greys anchor white balance at
# two brightness levels, which a single grey cannot.
MIN_NEUTRALS = 2

# Neutrals' measured brightness (channel mean, in [0, 1]) must fall from white
# to black. On the good photographs each grey is darker than the next lighter
# one by at least 0.075 (hand-held), 0.013 (over-exposed, its light greys
# clipping) and 0.023 (rendered at half exposure). A chart read half turned,
# as the detector does on a photograph with red and blue swapped, rises by
# 0.079 to 0.373. The tolerance only absorbs noise between nearly equal greys.
NEUTRAL_RISE_TOLERANCE = 0.01

# A patch counts as chromatic for the hue check when its reference chroma is at
# least this: the chart's strongly coloured patches, whose hue survives any
# sensible camera and white balance.
HUE_CHROMA = 25.0
# Below this many such patches hue says little: a rendered chart over-exposed
# until only blue, cyan and black were left (3 patches) read as swapped.
# A full chart has 16.
MIN_HUE_PATCHES = 6
# Hue agreement is the mean cosine between measured and reference hue angles
# over those patches. Good photographs (5 real, 4 rendered): 0.97 to 1.00 as
# given, 0.41 to 0.46 with red and blue swapped; the same photographs with
# their channels swapped give exactly the reverse. Red and blue are taken as
# swapped when the swapped reading agrees better by this margin.
HUE_SWAP_MARGIN = 0.2

# Channel spread of a patch: (max - min) / max of its mean RGB. Over the
# chromatic patches, the median is 0.50 to 0.77 on the good photographs (real
# and rendered), 0 on a grey photograph read as colour, 0.064 on a real one
# desaturated to a tenth and 0.21 desaturated to a third (whose hues still
# agree at 0.99 and which still fits).
MIN_CHANNEL_SPREAD = 0.1

# After the joint fit, each photograph's greys match the reference greys up to
# a factor. Rendered exposure series with the right --exposure values: factors
# within 1.001 of each other. Pair 0.5/1.0 given swapped: 3.97; one value
# omitted (given 1.0 for 0.5, 0.7, 0.8): 1.61, 1.36, 1.23 (leave-one-out mean
# 6.3, 3.6, 2.3); middle of 0.5/0.7/1.0 given as 1.0: 1.43. The limit leaves
# room for real shutter and aperture steps, which miss their nominal values by
# up to about a tenth.
MAX_EXPOSURE_DISAGREEMENT = 1.3

# Mean leave-one-out CIEDE2000 above which the calibration's predictions are
# not trusted. With the default root-polynomial model: good real photographs
# 2.8 to 3.7 (3.7 to 3.9 with the log-cubic model), rendered ones 0.3 to 1.1;
# the real over-exposed chart (white and light patches clipped) 5.7; a printed
# card whose colours are not the reference's 6.2; a rendered pair with one
# exposure omitted 6.3 (log-cubic); exposures swapped 11.6; channels swapped
# 31 to 40. A mean of 5 is a third above the worst good real calibration and
# below every broken one measured.
MAX_LEAVE_ONE_OUT_MEAN = 5.0

TREND_STEPS = 256  # grey levels at which the tone curve is checked


@dataclass(frozen=True)
class Finding:
    photo: str | None  # the photograph concerned; None for the calibration as a whole
    reason: str

    def __str__(self):
        return f"{self.photo}: {self.reason}" if self.photo else self.reason


def _hue(rgb):
    """Opponent hue angle of RGB triples, in radians."""
    rgb = np.asarray(rgb, dtype=np.float64)
    return np.arctan2(math.sqrt(3) * (rgb[..., 1] - rgb[..., 2]),
                      2 * rgb[..., 0] - rgb[..., 1] - rgb[..., 2])


def _hue_agreement(means, references):
    """Mean cosine between measured and reference hues over the strongly
    coloured references; the measured colours are balanced by the mean of the
    greys first, so that the illuminant does not turn hues."""
    references = np.asarray(references, dtype=np.float64)
    means = np.asarray(means, dtype=np.float64)
    chroma = np.hypot(references[:, 1], references[:, 2])
    greys = means[chroma <= NEUTRAL_CHROMA]
    balance = greys.mean(axis=0) if len(greys) else np.ones(3)
    balance = np.where(balance > 0, balance, 1.0)
    chromatic = chroma >= HUE_CHROMA
    if not chromatic.any():
        return None
    target = _hue(np.clip(lab_to_linear_srgb(references[chromatic]), 0, None))
    return float(np.mean(np.cos(_hue(means[chromatic] / balance) - target)))


def hue_agreement(patches, references=REFERENCE_LAB):
    """How well the measured hues match the references' with the channels as
    given and with red and blue swapped: (given, swapped), None without
    strongly coloured patches. A detector reading a swapped photograph may also
    turn the chart half round, so each reading takes the better of the two
    orientations. references: the chart's, every position in chart order."""
    strong = [p for p in patches if math.hypot(*p.reference_lab[1:]) >= HUE_CHROMA]
    if len(strong) < MIN_HUE_PATCHES:
        return None
    means = np.array([p.mean for p in patches], dtype=np.float64)
    positions = len(references)
    readings = []
    for channels in (means, means[:, ::-1]):
        orientations = []
        for turned in (False, True):
            paired = [references[positions - 1 - p.chart_index] if turned
                      else p.reference_lab for p in patches]
            orientations.append(_hue_agreement(channels, paired))
        if None in orientations:
            return None
        readings.append(max(orientations))
    return tuple(readings)


def channel_spread(patches):
    """Median over the chromatic patches of (max - min) / max of the measured
    RGB: near 0 when the photograph carries no colour."""
    spreads = [(max(p.mean) - min(p.mean)) / max(p.mean) for p in patches
               if not is_neutral(p.reference_lab) and max(p.mean) > 0]
    return float(np.median(spreads)) if spreads else None


def neutral_rise(patches):
    """The largest rise of measured brightness from a grey to the next darker
    one (0 when they fall as they should)."""
    greys = sorted((p for p in patches if is_neutral(p.reference_lab)),
                   key=lambda p: -p.reference_lab[0])
    brightness = [float(np.mean(p.mean)) for p in greys]
    return max((b - a for a, b in zip(brightness, brightness[1:])), default=0.0)


def check_photo(path, patches, *, references=REFERENCE_LAB):
    """Findings about one photograph's records, before any fit; references: the
    chart's, every position in chart order."""
    spread = channel_spread(patches)
    if spread is not None and spread < MIN_CHANNEL_SPREAD:
        # Hue and the greys' order mean nothing without colour.
        return [Finding(path, f"not a colour photograph: its patches' channels differ by "
                              f"{spread:.2f} of their value, colour ones by "
                              f"{MIN_CHANNEL_SPREAD:g} or more")]
    agreement = hue_agreement(patches, references)
    if agreement is not None and agreement[1] > agreement[0] + HUE_SWAP_MARGIN:
        # The detector then often reads the chart half turned as well: the
        # greys' order follows from the swap and is not reported apart.
        return [Finding(path, f"the measured hues match the chart's only with red and blue "
                              f"swapped (agreement {agreement[1]:.2f} swapped, "
                              f"{agreement[0]:.2f} as given): the photograph is RGB where BGR "
                              "is expected, or the other way round")]
    rise = neutral_rise(patches)
    if rise > NEUTRAL_RISE_TOLERANCE:
        return [Finding(path, f"the grey patches do not get darker from white to black (one is "
                              f"{rise:.3f} brighter than the lighter grey before it): wrong "
                              "chart, or patches in the wrong order")]
    return []


def _count(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "es")


def check_patch_count(patches):
    """Findings about how many chart positions and greys the fit has."""
    positions = {p.chart_index for p in patches}
    neutrals = {p.chart_index for p in patches if is_neutral(p.reference_lab)}
    findings = []
    if len(positions) < MIN_PATCHES:
        findings.append(Finding(None, f"only {_count(len(positions), 'chart patch')} measured; "
                                      f"the model needs at least {MIN_PATCHES} to predict the "
                                      "others"))
    if len(neutrals) < MIN_NEUTRALS:
        findings.append(Finding(None, f"only {_count(len(neutrals), 'grey patch')} measured; "
                                      f"the white balance needs at least {MIN_NEUTRALS}"))
    return findings


def exposure_factors(solver, patches_per_photo):
    """Per photograph, the factor by which its exposure-normalised greys miss
    the reference greys' luminance under the fitted calibration (median over
    its greys); None for a photograph without greys."""
    factors = []
    for patches in patches_per_photo:
        greys = [p for p in patches if is_neutral(p.reference_lab)]
        if not greys:
            factors.append(None)
            continue
        means = np.array([p.mean for p in greys]).reshape(1, -1, 3)
        scale = np.array([solver.get_reference_exposure() / p.exposure for p in greys])
        predicted = solver.infer(means)[0].mean(axis=1) * scale
        reference = lab_to_linear_srgb(np.array([p.reference_lab for p in greys])).mean(axis=1)
        ratio = predicted / reference
        ratio = ratio[np.isfinite(ratio) & (ratio > 0)]
        factors.append(float(np.median(ratio)) if ratio.size else None)
    return factors


def grey_range(patches):
    """The smallest and largest channel value measured on the greys: the
    brightness range, black to white, over which the chart shows the tone
    curve."""
    greys = np.array([p.mean for p in patches if is_neutral(p.reference_lab)])
    return (float(greys.min()), float(greys.max())) if len(greys) else None


def tone_curve_falls(solver, value_range):
    """Whether the calibration's output luminance falls anywhere along a grey
    ramp over value_range (camera values)."""
    low, high = value_range
    ramp = np.repeat(np.linspace(low, high, TREND_STEPS)[None, :, None], 3, axis=2)
    luminance = solver.infer(ramp)[0] @ np.array([0.2126, 0.7152, 0.0722])
    return bool(np.any(np.diff(luminance) <= 0))


def _termination(report):
    match = re.search(r"^Termination:\s+(\S+)", report, re.MULTILINE)
    return match.group(1) if match else None


def fit_failure(solver):
    """A Finding when the fit ended without a usable calibration (non-finite
    parameters, or the solver reporting failure), else None."""
    termination = _termination(solver.get_fit_report())
    try:  # whatever the model, a calibration holding non-finite values refuses to run
        usable = bool(np.isfinite(solver.infer(np.full((1, 1, 3), 0.5))).all())
    except RuntimeError:
        usable = False
    if termination == "FAILURE" or not usable:
        return Finding(None, f"the fit failed (solver termination {termination}, non-finite "
                             "parameters or both; see the solver's log)")
    return None


def check_calibration(solver, paths, patches_per_photo, loo_mean):
    """Findings about a fitted calibration that fit_failure accepted."""
    findings = []
    if _termination(solver.get_fit_report()) == "NO_CONVERGENCE":
        findings.append(Finding(None, "the fit did not converge (solver termination "
                                      "NO_CONVERGENCE, see its log)"))
    greys = grey_range([p for patches in patches_per_photo for p in patches])
    if greys is not None and tone_curve_falls(solver, greys):
        findings.append(Finding(None, f"the fitted tone curve is not increasing over the "
                                      f"greys' range of camera values, {greys[0]:.3f} to "
                                      f"{greys[1]:.3f}"))
    factors = [(f, path) for f, path in zip(exposure_factors(solver, patches_per_photo), paths)
               if f is not None]
    if len(factors) > 1:
        (low, dark), (high, bright) = min(factors), max(factors)
        if high / low > MAX_EXPOSURE_DISAGREEMENT:
            findings.append(Finding(bright, f"after exposure normalisation its greys come out "
                                            f"{high / low:.2f} times as bright as those of {dark}: "
                                            "are the --exposure values right and in the "
                                            "photographs' order?"))
    if loo_mean is not None and loo_mean > MAX_LEAVE_ONE_OUT_MEAN:
        findings.append(Finding(None, f"the leave-one-out mean error is {loo_mean:.2f} dE2000, "
                                      f"above {MAX_LEAVE_ONE_OUT_MEAN:g}: the calibration does not "
                                      "predict colours it was not fitted to"))
    return findings
