"""Off-chart accuracy through the command's path, against the direct means.

For every camera of tests/support/spectral.py (the twelve measured ones),
illuminant and pipeline, the chart is rendered as a photograph: a 1600 x 1200
frame, the chart in perspective on a graded background, sensor-like noise
(a read noise and a shot noise growing with the level), quantised to 8 bits
(raw-gamma, jpeg) or 16 bits (raw, and raw-gamma16: the raw-gamma values in
16 bits). Three columns, each scored on the case's off-chart colours
(CIEDE2000 against their truths):

  command   spectrova.calibrate([photo]) as `spectrova calibrate` runs it:
            detection, the built-in reference table, --linear for raw data.
  direct    the root-polynomial fit on the means detect finds in the noiseless
            small render of bench/model_accuracy.py, paired with the chart's
            own spectral L*a*b* (that bench's path).
  RP2       colour-science's root-polynomial degree 2 on the command's own
            records and references, after the exact linearisation of raw data
            (gamma 1 or 2.2) and 2.2 on JPEG-like data.

Each table gives mean/p95 per camera and overall, command / RP2 and direct /
RP2 (mean and p95), the cases the command wins, and the calibrations that
did not load or were refused (which counts as a failure of the goal).

Run: .venv/bin/python bench/command_path.py [--illuminants D65 A FL11]
         [--pipelines raw-gamma jpeg raw raw-gamma16] [--only CAMERA ...]
"""

import argparse
import pathlib
import sys
import tempfile
import time
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "bench"))

import _spectrova  # noqa: E402
import model_prototypes as proto  # noqa: E402
import spectral  # noqa: E402
import spectrova  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import colour  # noqa: E402

GAMMA = {"raw": 1.0, "raw-gamma": spectral.RAW_GAMMA, "raw-gamma16": spectral.RAW_GAMMA,
         "jpeg": 2.2}


def photograph(values, bit_depth, seed):
    """The chart in a 1600 x 1200 frame with sensor-like noise: read noise of
    0.3 8-bit levels plus shot noise of 1.2 levels at full scale (its
    variance grows with the level), then quantised."""
    clean = spectral.render_chart(values, size=(1600, 1200), noise=0.0, seed=seed,
                                  bit_depth=16).astype(np.float64) / 65535.0
    rng = np.random.default_rng(seed)
    sigma = np.sqrt((0.3 / 255) ** 2 + (1.2 / 255) ** 2 * clean)
    noisy = np.clip(clean + rng.normal(0.0, 1.0, clean.shape) * sigma, 0.0, 1.0)
    peak = (1 << bit_depth) - 1
    return np.round(noisy * peak).astype(np.uint8 if bit_depth == 8 else np.uint16)


def delta_e(a, b):
    return np.asarray(colour.delta_E(a, b, method="CIE 2000"))


def predict_with(solver, records):
    scale = solver.get_reference_exposure() / records[0].exposure
    return lambda rgb: proto.srgb_to_lab(
        solver.infer(np.asarray(rgb, np.float64).reshape(1, -1, 3))[0] * scale)


def rp2(records, gamma):
    rgb = np.array([r.mean for r in records if not any(r.censored)])
    lab = np.array([r.reference_lab for r in records if not any(r.censored)])
    target = proto.lab_to_srgb(lab)
    return lambda x: proto.srgb_to_lab(colour.colour_correction(
        np.power(np.clip(x, 0, 1), gamma), np.power(rgb, gamma), target,
        method="Finlayson 2015", degree=2, root_polynomial_expansion=True))


def run_case(camera, illuminant, pipeline, folder, seed):
    kind = "raw-gamma" if pipeline == "raw-gamma16" else pipeline
    case = spectral.make_case(camera, illuminant, kind)
    values = case.chart_rgb
    if pipeline == "raw-gamma16":  # the same encoding, kept in 16 bits
        case_values = spectral.camera_raw(spectral.chart_reflectances(), camera, illuminant)
        white = spectral.camera_raw(spectral.chart_reflectances()[spectral.WHITE:][:1], camera,
                                    illuminant)[0]
        values = np.clip(case_values * (0.9 / white.max()), 0, 1) ** (1 / spectral.RAW_GAMMA)
    bit_depth = 16 if pipeline in ("raw", "raw-gamma16") else 8
    linear = pipeline == "raw"
    image = photograph(values, bit_depth, seed)
    errors = {}
    made = spectrova.calibrate([image], linear=linear)
    failure = None
    if not made.usable:
        failure = "refused: " + made.findings[-1].reason
    else:
        path = str(pathlib.Path(folder) / "c.yml")
        try:
            made.solver.save(path)
            _spectrova.Solver().load(path)
        except Exception as error:  # noqa: BLE001  (reported, not raised)
            failure = f"does not load: {error}"
    records = made.photographs[0].records
    fitted = [r for r in records if not any(r.censored)]
    if made.usable:
        errors["command"] = delta_e(case.off_lab, predict_with(made.solver, fitted)(case.off_rgb))
    else:
        errors["command"] = np.full(len(case.off_lab), np.nan)
    errors["RP2"] = delta_e(case.off_lab, rp2(fitted, GAMMA[pipeline])(case.off_rgb))
    direct = _spectrova.detect(spectral.render_chart(case.chart_rgb),
                               reference_lab=case.chart_lab.tolist())
    solver = _spectrova.Solver()
    solver.solve(direct, verbose=False, model="root-polynomial", linear=linear)
    errors["direct"] = delta_e(case.off_lab, predict_with(solver, direct)(case.off_rgb))
    errors["RP2 direct"] = delta_e(case.off_lab, rp2(direct, GAMMA[pipeline])(case.off_rgb))
    return errors, failure, (made.trustworthy, [f.reason for f in made.findings])


def cell(values):
    values = np.concatenate(values)
    if np.isnan(values).any():
        return f"{'failed':>13}"
    return f"{values.mean():6.2f}/{np.percentile(values, 95):5.2f} "


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--illuminants", nargs="*", default=["D65", "A", "FL11"],
                        choices=spectral.ILLUMINANTS)
    parser.add_argument("--pipelines", nargs="*", default=["raw-gamma", "jpeg", "raw"],
                        choices=list(GAMMA))
    parser.add_argument("--only", nargs="*", help="camera names")
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    cameras = [c for c in spectral.CAMERAS if not args.only or c in args.only]
    start = time.time()
    columns = ("command", "RP2", "direct", "RP2 direct")
    with tempfile.TemporaryDirectory() as folder:
        for pipeline in args.pipelines:
            table, failures, untrusted = {}, [], []
            for camera in cameras:
                for illuminant in args.illuminants:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        errors, failure, (trusted, findings) = run_case(
                            camera, illuminant, pipeline, folder, args.seed)
                    table[(camera, illuminant)] = errors
                    if failure:
                        failures.append(f"{camera} {illuminant}: {failure}")
                    elif not trusted:
                        untrusted.append(f"{camera} {illuminant}: {'; '.join(findings)}")
            print(f"\nOff-chart ΔE2000 mean/p95, {pipeline}, through the command's path")
            print(f"{'camera':<28}" + "".join(f"{c:>14}" for c in columns))
            for camera in cameras:
                print(f"{camera.replace(' (NPL)', '')[:27]:<28}" + "".join(
                    cell([table[(camera, i)][c] for i in args.illuminants]) for c in columns))
            print(f"{'ALL':<28}" + "".join(cell([e[c] for e in table.values()]) for c in columns))
            ok = [e for e in table.values() if not np.isnan(e["command"]).any()]
            for ours, peer in (("command", "RP2"), ("direct", "RP2 direct")):
                a = np.concatenate([e[ours] for e in ok])
                b = np.concatenate([e[peer] for e in ok])
                wins = sum(e[ours].mean() < e[peer].mean() for e in ok)
                print(f"{ours} / {peer}: mean {a.mean() / b.mean():.3f}, "
                      f"p95 {np.percentile(a, 95) / np.percentile(b, 95):.3f}; "
                      f"wins {wins} of {len(ok)}")
            for line in failures:
                print("FAILED", line)
            for line in untrusted:
                print("untrustworthy (exit 7)", line)
    print(f"\n({time.time() - start:.0f} s)")


if __name__ == "__main__":
    main()
