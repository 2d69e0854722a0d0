"""spectrova.calibrate against the command and against detect alone, on real
photographs.

  identical   The command's printed table and summaries against the library's
              own numbers, formatted alike, on every photograph under
              tests/data/photos: every row must be the same text.
  loo         The leave-one-out mean on those four photographs (root-polynomial
              and log-cubic), from the library, and from the method the command
              used before the pipeline moved into the library (a Python loop of
              fits, L*a*b* and CIEDE2000 from colour-science), side by side; the
              library with and without records of patches with a clipped channel.
  make-24mp   Writes PATH: a 24-megapixel photograph, the largest real one in
              ../shared/data/photos (printed-card-phone.jpg, 8 MP) upscaled
              (Lanczos) by sqrt(3) to 4240 x 5654. There is no real 24 MP chart
              photograph to use.
  detect PATH / calibrate PATH
              One call on the photograph, timed from outside, the two commands
              in turn, several times (quote the medians):

  .venv/bin/python bench/calibrate_bench.py make-24mp /tmp/chart-24mp.png
  for run in 1 2 3 4 5 6 7; do
    for job in detect calibrate; do
      /usr/bin/time -f "$job %e s wall %U+%S s cpu %M KB" \\
        .venv/bin/python bench/calibrate_bench.py $job /tmp/chart-24mp.png
    done
  done
"""

import io
import pathlib
import re
import sys
import warnings

import cv2
import numpy as np

import spectrova
from spectrova import cli

ROOT = pathlib.Path(__file__).resolve().parents[1]
PHOTOS = sorted((ROOT / "tests" / "data" / "photos").glob("*.jpg"))
SHARED = ROOT.parent / "shared" / "data" / "photos"


ROW = re.compile(r"^\s*(\d+)\s.*?\s(\d+\.\d\d)\s+(\S+)\s+([-+]\d+\.\d\d)\s+([-+]\d+\.\d\d)\s+"
                 r"([-+]\d+\.\d\d)\s+(?:pass|fail)\s", re.MULTILINE)
SUMMARY = re.compile(r"^(leave-one-out all|leave-one-out neutral|as fitted all|as fitted neutral)"
                     r"\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)$", re.MULTILINE)


def library_rows(made):
    """What the command prints of each result and summary, from the library's numbers."""
    rows = [(str(r.position), f"{r.delta_e:.2f}",
             "-" if r.loo_delta_e is None else f"{r.loo_delta_e:.2f}",
             *(f"{v:+.2f}" for v in r.delta_parts)) for r in made.results]
    summaries = [(label, str(s.count), f"{s.mean:.2f}", f"{s.median:.2f}", f"{s.p90:.2f}",
                  f"{s.max:.2f}")
                 for label, s in (("leave-one-out all", made.leave_one_out),
                                  ("leave-one-out neutral", made.leave_one_out_neutral),
                                  ("as fitted all", made.fitted),
                                  ("as fitted neutral", made.fitted_neutral)) if s is not None]
    return rows, summaries


def identical():
    print(f"{'photograph':<34} {'rows':>4} {'same':>5} {'summaries same':>15}  "
          f"{'LOO mean command':>16} {'library':>8}")
    for photo in PHOTOS:
        out, err = io.StringIO(), io.StringIO()
        code = cli.main(["calibrate", str(photo), "-o", "/tmp/calibrate-bench.yml", "--force"],
                        out=out, err=err)
        printed = out.getvalue()
        made = spectrova.calibrate([photo], censored=True)  # as the command does
        rows, summaries = library_rows(made)
        printed_rows = [m.groups() for m in ROW.finditer(printed)]
        printed_summaries = [m.groups() for m in SUMMARY.finditer(printed)]
        print(f"{photo.name:<34} {len(rows):>4} {str(printed_rows == rows):>5} "
              f"{str(printed_summaries == summaries):>15}  {printed_summaries[0][2]:>16} "
              f"{made.leave_one_out.mean:8.4f}  (exit {code})")


def loo_before(path, model):
    """The leave-one-out mean as the command computed it before: one Python fit
    per chart position, colour-science's L*a*b* and CIEDE2000."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import colour
    d50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
    records = spectrova.detect(cv2.imread(str(path)))
    errors = []
    for position in sorted({p.chart_index for p in records}):
        solver = spectrova.Solver()
        solver.solve([p for p in records if p.chart_index != position], verbose=False,
                     model=model)
        left = [p for p in records if p.chart_index == position]
        means = np.array([p.mean for p in left]).reshape(1, -1, 3)
        scale = np.array([solver.get_reference_exposure() / p.exposure for p in left])[:, None]
        xyz = colour.RGB_to_XYZ(solver.infer(means)[0] * scale, colour.RGB_COLOURSPACES["sRGB"],
                                illuminant=d50, chromatic_adaptation_transform="Bradford")
        errors += list(colour.delta_E(np.array([p.reference_lab for p in left]),
                                      colour.XYZ_to_Lab(xyz, d50), method="CIE 2000"))
    return float(np.mean(errors))


def loo_mean(made):
    return made.leave_one_out.mean if made.leave_one_out else float("nan")


def loo():
    # "no clipped": the library leaving patches with a clipped channel out, as
    # the old loop does; "library": fitting them as censored (as the command does).
    # Both means are over the measured patches alone.
    for model in ("root-polynomial", "log-cubic"):
        print(f"\n{model}")
        print(f"{'photograph':<34} {'before':>8} {'no clipped':>10} {'library':>8}")
        before, plain, after = [], [], []
        for photo in PHOTOS:
            before.append(loo_before(photo, model))
            # A calibration that could not be used has no leave-one-out: NaN.
            plain.append(loo_mean(spectrova.calibrate([photo], model=model, censored=False)))
            after.append(loo_mean(spectrova.calibrate([photo], model=model, censored=True)))
            print(f"{photo.name:<34} {before[-1]:8.4f} {plain[-1]:10.4f} {after[-1]:8.4f}")
        print(f"{'mean of the four':<34} {np.mean(before):8.4f} {np.mean(plain):10.4f} "
              f"{np.mean(after):8.4f}")


def main(argv):
    command = argv[0] if argv else ""
    if command == "identical":
        identical()
    elif command == "loo":
        loo()
    elif command == "make-24mp":
        image = cv2.imread(str(SHARED / "printed-card-phone.jpg"))
        big = cv2.resize(image, None, fx=3 ** 0.5, fy=3 ** 0.5, interpolation=cv2.INTER_LANCZOS4)
        cv2.imwrite(argv[1], big)
        print(f"{argv[1]}: {big.shape[1]} x {big.shape[0]} ({big.shape[0] * big.shape[1] / 1e6:.1f} MP)")
    elif command == "detect":
        patches = spectrova.detect(cv2.imread(argv[1]))
        print(len(patches), "records")
    elif command == "calibrate":
        made = spectrova.calibrate([cv2.imread(argv[1])], censored=True)
        print(len(made.results), "results, leave-one-out mean", made.leave_one_out.mean)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
