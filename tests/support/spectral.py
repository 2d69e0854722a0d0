"""Chart photographs rendered from measured spectra, for judging camera models
on colours the chart does not hold.

A case is one camera (measured spectral sensitivities), one scene illuminant
and one in-camera pipeline. Every reflectance, on the chart or off it, goes
through the same arithmetic:

* camera value: sum over wavelength of sensitivity x illuminant x reflectance,
  then the pipeline (linear raw, gamma raw-like or JPEG-like, below);
* ground truth: CIE XYZ of the reflectance under the scene illuminant (CIE
  1931 2 degree observer, the perfect white at Y = 1), adapted from the
  illuminant's white to D50 with Bradford, then L*a*b* relative to D50. This is
  how a chart's references are defined, so the chart's reference_lab a fit
  sees is computed here from the chart's own spectra, exactly as the truths.

All spectra are aligned on 400-700 nm in 10 nm steps (the narrowest range the
data cover, Sigma's sensitivities stop at 680 nm and are taken as 0 beyond).

The cameras are colour-science's two and, when the project's sibling folder
../shared/data/cameras holds them, ten more measured ones (RIT's database;
their licence allows benchmarks, not copies: they are read from there and
nothing of them is kept here).
"""

import dataclasses
import functools
import pathlib
import warnings

import cv2
import numpy as np

with warnings.catch_warnings():
    # colour-science announces optional features it cannot find on import.
    warnings.simplefilter("ignore")
    import colour
    from colour.quality.datasets import SDS_TCS, SDS_VS

SHAPE = colour.SpectralShape(400, 700, 10)
BUILT_IN_CAMERAS = ("Nikon 5100 (NPL)", "Sigma SDMerill (NPL)")
CAMERA_FOLDER = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "cameras"
ILLUMINANTS = ("D65", "D50", "A", "FL2", "FL11")
# raw: linear 12-bit camera RGB, what a raw file gives; raw-gamma: the same
# camera RGB (no white balance) encoded with gamma 1/2.2 in 8 bits; jpeg: a
# camera's finished JPEG.
PIPELINES = ("raw", "raw-gamma", "jpeg")
RAW_GAMMA = 2.2
CHART = "ColorChecker N Ohta"
WHITE = 18  # chart position (from 0) of the white patch
NEUTRALS = range(18, 24)

_CMFS = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"]
_D50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
_SRGB = colour.RGB_COLOURSPACES["sRGB"]


def _align(sd):
    return sd.copy().align(SHAPE, extrapolator_kwargs={"method": "Constant", "left": 0, "right": 0})


def _values(sds):
    return np.array([_align(sd).values for sd in sds])


@functools.cache
def chart_reflectances():
    """(24, n) reflectances of the 24-patch chart, in the detector's order."""
    return _values(colour.SDS_COLOURCHECKERS[CHART].values())


@functools.cache
def off_chart_reflectances():
    """Names and (m, n) reflectances of colours the chart does not hold: the
    CIE 1995 test colour samples, the CQS 9.0 samples, the skin and food set
    (PMC) and the 190 training reflectances of rawtoaces."""
    sets = {
        "TCS": SDS_TCS["CIE 1995"],
        "CQS": SDS_VS["NIST CQS 9.0"],
        "PMC": colour.SDS_COLOURCHECKERS["PMC"],
    }
    names, sds = [], []
    for set_name, samples in sets.items():
        for name, sd in samples.items():
            names.append(f"{set_name} {name}")
            sds.append(sd)
    training = colour.characterisation.read_training_data_rawtoaces_v1()
    for name, sd in zip(training.labels, training.to_sds()):
        names.append(f"rawtoaces {name}")
        sds.append(sd)
    return tuple(names), _values(sds)


def _illuminant(name):
    return _align(colour.SDS_ILLUMINANTS[name]).values


def _cmfs():
    return np.array([_align(colour.SpectralDistribution(_CMFS.signals[k])).values
                     for k in _CMFS.labels]).T


def lab_d50(reflectances, illuminant):
    """L*a*b* (D50) of reflectances seen under an illuminant, adapted to D50
    with Bradford: the space of the chart's references."""
    light = _illuminant(illuminant)
    cmfs = _cmfs()
    k = 1.0 / (light @ cmfs[:, 1])
    xyz = k * (reflectances * light) @ cmfs
    white = k * light @ cmfs
    adapted = colour.chromatic_adaptation(xyz, white, colour.xy_to_XYZ(_D50), method="Von Kries",
                                          transform="Bradford")
    return colour.XYZ_to_Lab(adapted, _D50)


def _measured_cameras():
    """Camera name -> CSV file of the measured cameras found beside the project."""
    found = {}
    for path in sorted(CAMERA_FOLDER.glob("*.csv")):
        name = path.stem.replace("_", " ")
        for line in path.read_text().splitlines():
            if line.startswith("#Camera:"):
                name = line.split(":", 1)[1].strip()
        found[name] = path
    return found


CAMERAS = BUILT_IN_CAMERAS + tuple(_measured_cameras())


@functools.cache
def _sensitivities(camera):
    """(n, 3) red, green and blue sensitivities on SHAPE."""
    if camera in BUILT_IN_CAMERAS:
        measured = colour.MSDS_CAMERA_SENSITIVITIES[camera]
        channels = [colour.SpectralDistribution(measured.signals[k]) for k in measured.labels]
    else:
        table = np.loadtxt(_measured_cameras()[camera], delimiter=",", comments="#")
        channels = [colour.SpectralDistribution(dict(zip(table[:, 0], table[:, c])))
                    for c in (1, 2, 3)]
    return np.array([_align(sd).values for sd in channels]).T


def camera_raw(reflectances, camera, illuminant):
    """Linear camera responses (unscaled) of reflectances under an illuminant."""
    return (reflectances * _illuminant(illuminant)) @ _sensitivities(camera)


@functools.cache
def _camera_to_srgb(camera):
    """The camera's fixed 3x3 to linear sRGB, as a camera maker would bake it:
    least squares on the chart under D65 after white balance, rows scaled so
    white stays white."""
    raw = camera_raw(chart_reflectances(), camera, "D65")
    balanced = raw / raw[WHITE]
    target = colour.XYZ_to_RGB(colour.Lab_to_XYZ(lab_d50(chart_reflectances(), "D65"), _D50),
                               _SRGB, illuminant=_D50, chromatic_adaptation_transform="Bradford")
    target = target / target[WHITE]
    matrix = np.linalg.lstsq(balanced, target, rcond=None)[0].T
    return matrix / matrix.sum(axis=1, keepdims=True)


def jpeg_tone(linear):
    """The JPEG-like pipeline's tone curve: the sRGB encoding followed by a
    gentle S (a 30 % blend with smoothstep), monotone on [0, 1]."""
    encoded = colour.cctf_encoding(np.clip(linear, 0.0, 1.0), function="sRGB")
    return 0.7 * encoded + 0.3 * encoded**2 * (3 - 2 * encoded)


def pipeline(raw, white, kind, camera):
    """Camera values in [0, 1] from linear responses.

    raw: linear, scaled so the chart's white has its largest channel at 0.9,
    quantised to 12 bits. raw-gamma: the same scaled values raised to 1/2.2,
    quantised to 8 bits. jpeg: white-balanced on the chart's white, the
    camera's 3x3 to sRGB, white at 0.9, the tone curve, 8-bit quantisation."""
    if kind in ("raw", "raw-gamma"):
        scaled = np.clip(raw * (0.9 / white.max()), 0, 1)
        if kind == "raw":
            return np.round(scaled * 4095) / 4095
        return np.round(scaled ** (1 / RAW_GAMMA) * 255) / 255
    balanced = raw / white * 0.9
    srgb = balanced @ _camera_to_srgb(camera).T
    return np.round(jpeg_tone(srgb) * 255) / 255


@dataclasses.dataclass(frozen=True)
class Case:
    camera: str
    illuminant: str
    kind: str  # one of PIPELINES
    chart_rgb: np.ndarray  # (24, 3) camera values of the chart
    chart_lab: np.ndarray  # (24, 3) the chart's L*a*b* (D50), from its spectra
    off_names: tuple
    off_rgb: np.ndarray  # (m, 3) camera values of off-chart colours
    off_lab: np.ndarray  # (m, 3) their truths

    @property
    def name(self):
        return f"{self.camera.replace(' (NPL)', '')} {self.illuminant} {self.kind}"


def make_case(camera, illuminant, kind):
    """One case. Off-chart colours clipped by the pipeline (any channel at 1)
    are left out: no model can tell what they were."""
    chart = chart_reflectances()
    names, off = off_chart_reflectances()
    white = camera_raw(chart[WHITE:WHITE + 1], camera, illuminant)[0]
    chart_rgb = pipeline(camera_raw(chart, camera, illuminant), white, kind, camera)
    off_rgb = pipeline(camera_raw(off, camera, illuminant), white, kind, camera)
    keep = off_rgb.max(axis=1) < 1.0
    return Case(camera, illuminant, kind, chart_rgb, lab_d50(chart, illuminant),
                tuple(n for n, k in zip(names, keep) if k), off_rgb[keep],
                lab_d50(off, illuminant)[keep])


def all_cases(cameras=CAMERAS, illuminants=ILLUMINANTS, pipelines=PIPELINES):
    return [make_case(c, i, k) for c in cameras for i in illuminants for k in pipelines]


# The chart as the detector models it: cells of 2.5 units on a 2.75 pitch
# starting at (0.25, 0.25), in a box 2.75 columns + 0.25 wide; the 24-patch
# chart is 6 x 4 cells, a 16.75 x 11.25 box.


def render_chart(values, size=(1024, 768), noise=1.0, seed=1, surround=0.02, bit_depth=8,
                 columns=6, fill=0.6):
    """An 8- or 16-bit BGR photograph of a chart whose patches, row by row from
    the top-left, `columns` to a row, have the given camera values in [0, 1]
    (RGB), `fill` of the width wide, slightly in perspective on a graded
    background, blurred a little. The noise (in 8-bit levels) dithers the
    quantisation, so a patch's mean keeps the value's fraction of a level."""
    width, height = size
    rows_of_cells = (len(values) + columns - 1) // columns
    model = np.array([[0, 0], [2.75 * columns + 0.25, 0],
                      [2.75 * columns + 0.25, 2.75 * rows_of_cells + 0.25],
                      [0, 2.75 * rows_of_cells + 0.25]], np.float32)
    rows = np.linspace(0.6, 0.3, height)[:, None, None]
    image = np.broadcast_to(rows * np.array([0.9, 1.0, 1.05]), (height, width, 3)).copy()

    chart_width = fill * width
    aspect = float(model[2, 1]) / float(model[2, 0])
    left, top = (width - chart_width) / 2, (height - chart_width * aspect) / 2
    bottom = top + chart_width * aspect
    tilt = 0.06 * (bottom - top)
    box = np.array([[left, top], [left + chart_width, top + tilt],
                    [left + chart_width, bottom - tilt], [left, bottom]], np.float32)
    homography = cv2.getPerspectiveTransform(model, box)

    def draw(model_corners, rgb):
        points = cv2.perspectiveTransform(model_corners.reshape(-1, 1, 2), homography)
        fixed = np.round(points.reshape(-1, 2) * 16).astype(np.int32)  # 4 fractional bits
        cv2.fillConvexPoly(image, fixed, tuple(float(v) for v in rgb), cv2.LINE_AA, 4)

    draw(model, (surround,) * 3)
    for index, rgb in enumerate(values):
        x = 0.25 + 2.75 * (index % columns)
        y = 0.25 + 2.75 * (index // columns)
        cell = np.array([[x, y], [x + 2.5, y], [x + 2.5, y + 2.5], [x, y + 2.5]], np.float32)
        draw(cell, rgb)

    image = cv2.GaussianBlur(image, (0, 0), 1.0)
    peak = (1 << bit_depth) - 1
    image = image * peak + np.random.default_rng(seed).normal(0, noise * peak / 255, image.shape)
    dtype = np.uint8 if bit_depth == 8 else np.uint16
    return cv2.cvtColor(np.clip(np.round(image), 0, peak).astype(dtype), cv2.COLOR_RGB2BGR)
