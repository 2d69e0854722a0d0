"""How well camera models predict colours the chart does not hold.

Spectral cases (tests/support/spectral.py): twelve measured cameras (two of
colour-science's, ten read from ../shared/data/cameras) x illuminants (D65, A
and FL11 by default) x three pipelines: linear raw (12-bit, gamma 1), gamma
raw-like (camera RGB without white balance, 8-bit, gamma 1/2.2) and JPEG-like.
Every method is fitted on the 24 chart patches (the patch means detected in a
rendered photograph of the chart, the same means for every method) with the
chart's L*a*b* from its own spectra, then predicts the off-chart colours; the
score is CIEDE2000 against each colour's truth. The tables give, per pipeline,
the mean and 95th percentile of every off-chart colour of every case, per
camera and overall, and in how many cases our root-polynomial model beats
colour-science's RP2. The peers are told the exact linearisation of raw data
(gamma 1 or 2.2) and assume 2.2 on JPEG-like data; spectrova is told only
that linear raw data are linear.

Real photographs: leave-one-patch-out on the genuine charts in
tests/data/photos (fit on all records but one, predict that one, against the
default reference table).

--bounds adds matrices fitted on each case's off-chart colours themselves
(RP2 and RP3): not methods, but how far a model of that form could get if it
knew the test colours, which tells whether a goal is within a form's reach.

With --censored, detect also makes records of patches with one channel
clipped or crushed (JPEG-like charts lose saturated patches so): spectrova fits
them as censored observations, the peers get the measured records alone, as
without the option, and leave-one-out predicts the measured records only.
The render's noise lifts some pixels of a channel at 0 above the threshold, so
every patch keeps a record; with --clip-black such channels are drawn below 0,
so that they stay at 0 in every pixel as a JPEG's do.

Run: .venv/bin/python bench/model_accuracy.py [--reference-table] [--quick]
         [--illuminants D65 A FL11] [--only NAME ...] [--cases] [--bounds]
         [--censored] [--clip-black]

A method is one entry of METHODS: a function (Training) -> predict, where
predict maps camera values (n, 3) in [0, 1] to L*a*b* (D50).
"""

import argparse
import dataclasses
import pathlib
import sys
import time
import warnings

import cv2
import numpy as np
from scipy.optimize import least_squares

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "bench"))

import _spectrova  # noqa: E402
import model_prototypes as proto  # noqa: E402
import spectral  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import colour  # noqa: E402

PHOTOS = ("chart-hand-held.jpg", "chart-on-sheet-rotated.jpg",
          "chart-mini-on-sheet-rotated.jpg", "chart-overexposed.jpg")


@dataclasses.dataclass
class Training:
    rgb: np.ndarray  # (n, 3) detected patch means, camera values in [0, 1]
    lab: np.ndarray  # (n, 3) their references, L*a*b* D50
    records: list  # the detected records the means come from, and any censored ones
    linear: bool  # the camera values are known to be linear (raw)
    gamma: float  # the peers' linearisation: exact for raw data, 2.2 for JPEG-like
    # The case's off-chart colours (camera values, truths): seen only by the
    # --bounds methods, which measure how far any model of a form can go.
    off: tuple = None


# --- spectrova ---------------------------------------------------------------

def spectrova_method(**solve_options):
    def fit(training):
        solver = _spectrova.Solver()
        options = dict(solve_options)
        if training.linear and options.get("model") == "root-polynomial":
            options["linear"] = True
        solver.solve(training.records, verbose=False, **options)
        # The output is scaled to the reference exposure; the values to
        # predict were taken at the records' exposure.
        scale = solver.get_reference_exposure() / training.records[0].exposure

        def predict(rgb):
            out = solver.infer(np.asarray(rgb, np.float64).reshape(1, -1, 3))[0] * scale
            return proto.srgb_to_lab(out)
        return predict
    return fit


# --- peers -------------------------------------------------------------------

def _ccm_model(src, lab):
    """OpenCV's ColorCorrectionModel on our own L*a*b* D50 references, for
    the 4.x and 5.x Python APIs."""
    src = np.ascontiguousarray(src.reshape(-1, 1, 3), np.float64)
    lab = np.ascontiguousarray(lab.reshape(-1, 1, 3), np.float64)
    if hasattr(cv2, "ccm") and hasattr(cv2.ccm, "ColorCorrectionModel"):
        model = cv2.ccm.ColorCorrectionModel(src, lab, cv2.ccm.COLOR_SPACE_LAB_D50_2)
        return model, model.compute, model.getColorCorrectionMatrix
    model = cv2.ccm_ColorCorrectionModel(src, lab, cv2.ccm.COLOR_SPACE_Lab_D50_2)
    return model, model.run, model.getCCM


def opencv_ccm(training):
    """Defaults: gamma 2.2 linearisation, 3x3, fitted on ΔE2000. On linear
    data the linearisation is switched to identity, as a user would."""
    model, run, matrix = _ccm_model(training.rgb, training.lab)
    gamma = training.gamma
    if gamma == 1.0:
        model.setLinearization(cv2.ccm.LINEARIZATION_IDENTITY)
    else:
        model.setLinearization(cv2.ccm.LINEARIZATION_GAMMA)
        # 4.x spells it setLinearGamma
        getattr(model, "setLinearizationGamma", getattr(model, "setLinearGamma", None))(gamma)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        run()
    ccm = np.asarray(matrix())

    def predict(rgb):
        return proto.srgb_to_lab(np.power(np.clip(rgb, 0, 1), gamma) @ ccm)
    return predict


def colour_correction(method, **options):
    """colour-science's corrections in linear sRGB, after the training's
    linearisation."""
    def fit(training):
        gamma = training.gamma
        target = proto.lab_to_srgb(training.lab)
        matrix = colour.characterisation.matrix_colour_correction(
            np.power(training.rgb, gamma), target, method=method, **options)

        def predict(rgb):
            return proto.srgb_to_lab(colour.colour_correction(
                np.power(np.clip(rgb, 0, 1), gamma), np.power(training.rgb, gamma), target,
                method=method, **options))
        del matrix
        return predict
    return fit


def prototype(**options):
    def fit(training):
        return proto.fit_root_polynomial(training.rgb, training.lab, **options)
    return fit


def spectral_prototype(**options):
    """A matrix fitted on the chart and on synthetic reflectances, through the
    camera and light estimated from the chart's spectra (model_prototypes)."""
    def fit(training):
        index = [r.chart_index for r in training.records]
        return proto.fit_spectral(training.rgb, training.lab, index, linear=training.linear,
                                  **options)
    return fit


def bound(degree):
    """Not a candidate: a root-polynomial matrix of this degree fitted on the
    off-chart colours themselves (after the peers' exact linearisation),
    least squares in linear sRGB then in CIELAB. What no model of that form
    fitted on a chart can beat by much."""
    def fit(training):
        if training.off is None:
            return None
        rgb, lab = training.off

        def terms(x):
            return proto._expand(np.power(np.clip(x, 0, None), training.gamma), degree)
        x = terms(rgb)
        start = np.linalg.lstsq(x, proto.lab_to_srgb(lab), rcond=None)[0]
        matrix = least_squares(
            lambda m: (proto.srgb_to_lab(x @ m.reshape(start.shape)) - lab).ravel(),
            start.ravel()).x.reshape(start.shape)
        return lambda values: proto.srgb_to_lab(terms(values) @ matrix)
    return fit


BOUNDS = {
    "bound RP2 on test": bound(2),
    "bound RP3 on test": bound(3),
}

METHODS = {
    "spectrova log-cubic": spectrova_method(model="log-cubic"),
    "spectrova root-polynomial": spectrova_method(model="root-polynomial"),
    "cv2.ccm": opencv_ccm,
    "cs 3x3": colour_correction("Cheung 2004", terms=3),
    "cs RP2": colour_correction("Finlayson 2015", degree=2, root_polynomial_expansion=True),
    "cs RP3": colour_correction("Finlayson 2015", degree=3, root_polynomial_expansion=True),
    "proto g+3x3 lab": prototype(cross=False, per_channel=False),
    "proto g+RP2 lab": prototype(per_channel=False, regularisation=0),
    "proto mix+RP2 lab": prototype(curve="mix", regularisation=0, bounded=True),
    "proto spectral RP2": spectral_prototype(curve="mix"),
    # Sensitivities of either sign: a finished JPEG's channels are the
    # camera's mixed by its matrix to sRGB.
    "proto spectral RP2 signed": spectral_prototype(curve="mix", positive=False),
}


# --- running -----------------------------------------------------------------

_DETECTIONS = {}
CENSORED = False  # --censored
CLIP_BLACK = False  # --clip-black


def measured(records):
    return [r for r in records if not any(r.censored)]


def detect_chart(values, reference_lab=None):
    """Records of a rendered photograph of the chart with these values, paired
    with reference_lab (24 L*a*b*, chart order) or the built-in table."""
    key = (np.asarray(values).tobytes(),
           None if reference_lab is None else np.asarray(reference_lab).tobytes())
    if key not in _DETECTIONS:
        references = None if reference_lab is None else np.asarray(reference_lab).tolist()
        drawn = np.where(np.asarray(values) <= 0.0, -0.05, values) if CLIP_BLACK else values
        _DETECTIONS[key] = _spectrova.detect(spectral.render_chart(drawn),
                                             reference_lab=references, censored=CENSORED)
    return _DETECTIONS[key]


def delta_e(lab_a, lab_b):
    return np.asarray(colour.delta_E(lab_a, lab_b, method="CIE 2000"))


def spectral_errors(case, methods, reference_table=False):
    """Every method's ΔE2000 of each off-chart colour of the case."""
    # A patch the pipeline clips yields no record; the others keep their
    # chart position, told by their reference.
    # Every method, spectrova's included, fits the same references: the chart's
    # own spectra under the case's light, or the built-in table.
    records = detect_chart(case.chart_rgb, None if reference_table else case.chart_lab)
    rgb = np.array([r.mean for r in measured(records)])
    lab = np.array([r.reference_lab for r in measured(records)])
    training = Training(rgb, lab, records, case.kind == "raw",
                        {"raw": 1.0, "raw-gamma": spectral.RAW_GAMMA}.get(case.kind, 2.2),
                        (case.off_rgb, case.off_lab))
    errors = {}
    for name, fit in methods.items():
        predict = fit(training)
        d = delta_e(case.off_lab, predict(case.off_rgb))
        errors[name] = np.where(np.isfinite(d), d, 1e3)
    return errors


def _cell(errors, width):
    errors = np.concatenate(errors)
    text = f"{errors.mean():.2f}/{np.percentile(errors, 95):.2f}"
    return f"{text:>{width}}"


def print_spectral_tables(cases, table, names, show_cases):
    """Per pipeline: one row per camera (every illuminant's off-chart colours
    together), then all cameras; mean/p95 ΔE2000."""
    width = max(max(len(n) for n in names), 11) + 2
    ours, peer = "spectrova root-polynomial", "cs RP2"
    for kind in spectral.PIPELINES:
        chosen = [c for c in cases if c.kind == kind]
        if not chosen:
            continue
        print(f"\nOff-chart ΔE2000 mean/p95, {kind}")
        print(f"{'camera':<26}" + "".join(f"{n[:width - 2]:>{width}}" for n in names))
        rows = [(c.name, [c]) for c in chosen] if show_cases else []
        rows += [(camera, [c for c in chosen if c.camera == camera])
                 for camera in dict.fromkeys(c.camera for c in chosen)]
        rows.append(("ALL", chosen))
        for label, subset in rows:
            print(f"{label.replace(' (NPL)', '')[:25]:<26}" + "".join(
                _cell([table[c.name][n] for c in subset], width) for n in names))
        if peer not in names:
            continue
        for name in names:
            if name == peer:
                continue
            mean = {n: np.concatenate([table[c.name][n] for c in chosen]) for n in (name, peer)}
            wins = sum(table[c.name][name].mean() < table[c.name][peer].mean() for c in chosen)
            label = "root-polynomial" if name == ours else name
            print(f"{label} / RP2: mean {mean[name].mean() / mean[peer].mean():.3f}, "
                  f"p95 {np.percentile(mean[name], 95) / np.percentile(mean[peer], 95):.3f}; "
                  f"wins {wins} of {len(chosen)} cases")


def loo_scores(methods):
    scores = {name: [] for name in methods}
    per_photo = {}
    for photo in PHOTOS:
        image = cv2.imread(str(ROOT / "tests" / "data" / "photos" / photo))
        records = _spectrova.detect(image, censored=CENSORED)
        rgb = np.array([r.mean for r in records])
        lab = np.array([r.reference_lab for r in records])
        is_measured = [not any(r.censored) for r in records]
        per_photo[photo] = {}
        for name, fit in methods.items():
            if name in BOUNDS:
                continue
            errors = []
            for k in (i for i in range(len(records)) if is_measured[i]):
                keep = [i for i in range(len(records)) if i != k]
                fitted = [i for i in keep if is_measured[i]]
                training = Training(rgb[fitted], lab[fitted], [records[i] for i in keep], False,
                                    2.2)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    predicted = fit(training)(rgb[k:k + 1])
                errors.append(float(delta_e(lab[k], predicted[0])))
            errors = np.where(np.isfinite(errors), errors, 1e3)
            per_photo[photo][name] = float(np.mean(errors))
            scores[name].extend(errors)
    return per_photo, {n: float(np.mean(v)) for n, v in scores.items() if v}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reference-table", action="store_true",
                        help="fit on the detector's default reference table instead of the "
                             "chart's spectral L*a*b*")
    parser.add_argument("--quick", action="store_true", help="skip the real photographs")
    parser.add_argument("--only", nargs="*", help="method names to run")
    parser.add_argument("--illuminants", nargs="*", default=["D65", "A", "FL11"],
                        choices=spectral.ILLUMINANTS)
    parser.add_argument("--pipelines", nargs="*", default=list(spectral.PIPELINES),
                        choices=spectral.PIPELINES)
    parser.add_argument("--cases", action="store_true", help="print every case's row too")
    parser.add_argument("--bounds", action="store_true",
                        help="add matrices fitted on the off-chart colours themselves: bounds "
                             "on what a model of their form can reach, not candidates")
    parser.add_argument("--censored", action="store_true",
                        help="records of patches with a clipped channel too (spectrova only)")
    parser.add_argument("--clip-black", action="store_true",
                        help="draw channels the pipeline took to 0 below 0, so that every "
                             "pixel stays at 0 as in a JPEG (the render's noise lifts some)")
    args = parser.parse_args()
    global CENSORED, CLIP_BLACK
    CENSORED = args.censored
    CLIP_BLACK = args.clip_black
    methods = {n: f for n, f in METHODS.items() if not args.only or n in args.only}
    if args.bounds:
        methods.update(BOUNDS)
    names = list(methods)

    start = time.time()
    cases = spectral.all_cases(illuminants=args.illuminants, pipelines=args.pipelines)
    table = {}
    for case in cases:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            table[case.name] = spectral_errors(case, methods, args.reference_table)
    print(f"{len(spectral.CAMERAS)} cameras x {len(args.illuminants)} illuminants"
          + (" (reference table)" if args.reference_table else "")
          + (" (censored records)" if args.censored else ""))
    print_spectral_tables(cases, table, names, args.cases)

    if not args.quick:
        width = max(len(n) for n in names) + 2
        names = [n for n in names if n not in BOUNDS]
        per_photo, overall = loo_scores({n: methods[n] for n in names})
        print("\nReal photographs, leave-one-patch-out mean ΔE2000")
        print(f"{'photo':<18}" + "".join(f"{n[:width - 2]:>{width}}" for n in names))
        for photo, scores in per_photo.items():
            print(f"{photo[:17]:<18}" + "".join(f"{scores[n]:>{width}.2f}" for n in names))
        print(f"{'all patches':<18}" + "".join(f"{overall[n]:>{width}.2f}" for n in names))
    print(f"\n({time.time() - start:.0f} s)")


if __name__ == "__main__":
    main()
