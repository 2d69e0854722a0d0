"""Where the root-polynomial matrix is fitted: CIELAB, linear sRGB or both.

The command's path of bench/command_path.py (the chart rendered as a noisy
photograph, detected and measured by spectrova.calibrate, the built-in
reference table) gives each case's records; on them, every candidate fits
the 3 x 6 root-polynomial matrix after the same exact linearisation RP2 is
given (gamma 1 for raw, 2.2 for raw-gamma and JPEG-like data), so the
columns differ only in the matrix's residuals, loss and start:

  command     the library's own calibration (its fitted curve, or the
              identity for --linear), as the command writes it
  RP2         colour-science's root-polynomial degree 2: least squares in
              linear sRGB
  lab         CIELAB residuals, soft-L1 (scale 1), neutral weight 2, cross
              terms pulled toward 0 with weight 0.1, from the least-squares
              3x3: the library's matrix fit
  lab@rp2     the same, started from RP2's solution
  lab-l2      CIELAB residuals, plain least squares, every patch weight 1
  lab-s5      lab with the soft-L1 scale 5
  mix-K       lab's residuals beside K x 100 x the linear-sRGB residuals
              (100: a unit of linear sRGB is about 100 units of L*), from
              RP2's solution
  lab-n1      lab with every patch weight 1
  lab-free    lab without the pull of the cross terms, from RP2's solution
  rgb         least squares in linear sRGB (RP2's fit, as a check)
  cmd+...     the fits above on the command's own curved values (its fitted
              tone curve kept, with its continuation), the matrix fitted again

Each table gives the off-chart CIEDE2000 mean/p95 over cameras and
illuminants, each column's ratio to RP2 (mean, p95) and the cases it wins,
over the cases the command calibrated (those it refused are listed).

Measured (12 cameras x D65/A/FL11, seed 3; mean / RP2, p95 / RP2), with the
CIELAB matrix for every kind of data:

              command      lab          mix-1        mix-3        cmd+rgb
  raw-gamma  1.117 1.070  1.109 1.091  1.057 1.050  1.053 1.063  1.028 0.993
  raw        1.136 1.119  1.122 1.106  1.062 1.044  1.061 1.056  1.000 1.000
  jpeg       0.892 0.986  1.120 1.151  1.034 1.034  1.002 0.975  0.807 0.867

No CIELAB variant (loss, scale, weights, start) reaches least squares in
linear sRGB off the chart. Least squares on the fitted curve (cmd+rgb) wins
on all three, but raises the real photographs' leave-one-out
(bench/calibrate_bench.py loo) from 3.57 to 4.11, so the library keeps it to
linear camera values, whose curve is the identity.

Run: .venv/bin/python bench/residual_space.py [--pipelines raw-gamma raw jpeg]
         [--illuminants D65 A FL11] [--only CAMERA ...]
"""

import argparse
import pathlib
import sys
import time
import warnings

import numpy as np
from scipy.optimize import least_squares

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "bench"))

import command_path as path  # noqa: E402
import model_prototypes as proto  # noqa: E402
import spectral  # noqa: E402
import spectrova  # noqa: E402


def fit_matrix(rgb, lab, *, lab_weight=1.0, rgb_weight=0.0, loss="soft_l1", f_scale=1.0,
               neutral_weight=2.0, cross_pull=0.1, start="lsq3"):
    """The 3 x 6 matrix on linear camera values rgb (n, 3) to references lab,
    returned as a function from linear camera values to L*a*b*."""
    terms = proto.root_terms(rgb)
    target = proto.lab_to_srgb(lab)
    weights = np.ones(len(rgb))
    weights[proto.neutral(lab)] = neutral_weight
    if start == "rp2":
        m0 = np.linalg.lstsq(terms, target, rcond=None)[0].T
    else:
        m0 = np.hstack([np.linalg.lstsq(terms[:, :3], target, rcond=None)[0].T,
                        np.zeros((3, 3))])

    def residuals(params):
        m = params.reshape(3, 6)
        out = terms @ m.T
        parts = [lab_weight * ((proto.srgb_to_lab(out) - lab) * weights[:, None]).ravel()]
        if rgb_weight:
            parts.append(rgb_weight * 100.0 * (out - target).ravel())
        parts.append(cross_pull * m[:, 3:].ravel())
        return np.concatenate(parts)

    m = least_squares(residuals, m0.ravel(), loss=loss, f_scale=f_scale, method="trf",
                      x_scale="jac").x.reshape(3, 6)
    return lambda x: proto.srgb_to_lab(proto.root_terms(x) @ m.T)


CANDIDATES = {
    "lab": {},
    "lab@rp2": {"start": "rp2"},
    "lab-l2": {"loss": "linear", "neutral_weight": 1.0},
    "lab-s5": {"f_scale": 5.0},
    "mix-0.3": {"rgb_weight": 0.3, "start": "rp2"},
    "mix-1": {"rgb_weight": 1.0, "start": "rp2"},
    "mix-3": {"rgb_weight": 3.0, "start": "rp2"},
    "lab-n1": {"neutral_weight": 1.0},
    "lab-free": {"cross_pull": 0.0, "start": "rp2"},
    "rgb": {"lab_weight": 0.0, "rgb_weight": 1.0, "loss": "linear", "cross_pull": 0.0,
            "start": "rp2"},
}

# The same fits on the command's own curved values: its fitted tone curve kept,
# the matrix fitted again.
REFITS = {
    "cmd+lab": {},
    "cmd+mix-1": {"rgb_weight": 1.0, "start": "rp2"},
    "cmd+mix-3": {"rgb_weight": 3.0, "start": "rp2"},
    "cmd+rgb": {"lab_weight": 0.0, "rgb_weight": 1.0, "loss": "linear", "cross_pull": 0.0,
                "start": "rp2"},
}


def run_case(camera, illuminant, pipeline, seed):
    kind = "raw-gamma" if pipeline == "raw-gamma16" else pipeline
    case = spectral.make_case(camera, illuminant, kind)
    image = path.photograph(case.chart_rgb, 16 if pipeline == "raw" else 8, seed)
    made = spectrova.calibrate([image], linear=pipeline == "raw")
    records = [r for r in made.photographs[0].records if not any(r.censored)]
    gamma = path.GAMMA[pipeline]
    rgb = np.power(np.array([r.mean for r in records]), gamma)
    lab = np.array([r.reference_lab for r in records])
    off = np.power(np.clip(case.off_rgb, 0, 1), gamma)
    errors = {"command": np.full(len(case.off_lab), np.nan)}
    if made.usable:
        errors["command"] = path.delta_e(case.off_lab,
                                         path.predict_with(made.solver, records)(case.off_rgb))
    errors["RP2"] = path.delta_e(case.off_lab, path.rp2(records, gamma)(case.off_rgb))
    for name, options in CANDIDATES.items():
        errors[name] = path.delta_e(case.off_lab, fit_matrix(rgb, lab, **options)(off))
    curve = command_curve(made.solver) if made.usable else None
    for name, options in REFITS.items():
        errors[name] = np.full(len(case.off_lab), np.nan)
        if curve is not None:
            fitted = fit_matrix(curve(np.array([r.mean for r in records])), lab, **options)
            errors[name] = path.delta_e(case.off_lab, fitted(curve(case.off_rgb)))
    return errors


def command_curve(solver):
    """The tone curve of the command's calibration, with its continuation
    above the chart's domain (a tangent power law, slope within [0.5, 3])."""
    g1, g2, w = solver.get_parameters()["tone_curve"]
    hi = solver.get_tone_curve_domain()[1]
    a, b = w * hi**g1, (1 - w) * hi**g2
    slope = np.clip((g1 * a + g2 * b) / (a + b), 0.5, 3.0)

    def curve(x):
        x = np.maximum(np.asarray(x, np.float64), 0.0)
        inside = w * x**g1 + (1 - w) * x**g2
        return np.where(x > hi, (a + b) * (x / hi) ** slope, inside)

    return curve


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--illuminants", nargs="*", default=["D65", "A", "FL11"],
                        choices=spectral.ILLUMINANTS)
    parser.add_argument("--pipelines", nargs="*", default=["raw-gamma", "raw", "jpeg"],
                        choices=["raw-gamma", "raw", "jpeg"])
    parser.add_argument("--only", nargs="*", help="camera names")
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    cameras = [c for c in spectral.CAMERAS if not args.only or c in args.only]
    start = time.time()
    columns = ["command", "RP2", *CANDIDATES, *REFITS]
    for pipeline in args.pipelines:
        table, cases = [], []
        for camera in cameras:
            for illuminant in args.illuminants:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    table.append(run_case(camera, illuminant, pipeline, args.seed))
                cases.append((camera, illuminant))
        failed = [(c, i, e) for (c, i), e in zip(cases, table) if np.isnan(e["command"]).any()]
        print(f"\nOff-chart ΔE2000, {pipeline}, {len(table)} cases, exact linearisation")
        print(f"{'':<10}{'mean':>8}{'p95':>8}{'/RP2':>8}{'p95/RP2':>9}{'wins':>6}")
        # Over the cases every column fitted (a refused calibration is listed).
        ok = [e for e in table if not np.isnan(e["command"]).any()]
        rp2 = np.concatenate([e["RP2"] for e in ok])
        for column in columns:
            values = np.concatenate([e[column] for e in ok])
            wins = sum(e[column].mean() < e["RP2"].mean() for e in ok)
            print(f"{column:<10}{values.mean():8.3f}{np.percentile(values, 95):8.3f}"
                  f"{values.mean() / rp2.mean():8.3f}"
                  f"{np.percentile(values, 95) / np.percentile(rp2, 95):9.3f}{wins:6d}")
        for camera, illuminant, e in failed:
            print(f"refused by the command: {camera} {illuminant}")
    print(f"\n({time.time() - start:.0f} s)")


if __name__ == "__main__":
    main()
