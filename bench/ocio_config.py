"""The --ocio config in the program users hand it to, against spectrova's own
application of the calibration (run by hand, not in CI).

usage: ocio_config.py [--lut-size N ...]

Every real photograph of tests/data/photos that shows a chart is calibrated on
itself (root-polynomial) and its config written. OpenImageIO's oiiotool then
renders the full-size photograph with `--colorconvert camera sRGB` through
that config, once as written (the table interpolated tetrahedrally) and once
with the table's interpolation set to linear (trilinear, what the config said
before), and each 8-bit result is compared with `apply --encoding srgb`'s
(`apply_calibration`, which evaluates the calibration exactly): the absolute
difference in 8-bit levels over every sample, mean, p99 and max.
"""

import argparse
import pathlib
import subprocess
import tempfile

import cv2
import numpy as np

import _spectrova
from spectrova.application import apply_calibration
from spectrova.ocio import write_config
from spectrova.photos import read_photo

PHOTOS = pathlib.Path(__file__).resolve().parents[1] / "tests/data/photos"


def through_oiiotool(config, source, output):
    subprocess.run(["oiiotool", "--colorconfig", str(config), str(source), "--colorconvert",
                    "camera", "sRGB", "-o", str(output)], check=True, capture_output=True)
    return cv2.imread(str(output)).astype(np.int64)


def summary(difference):
    return (f"{difference.mean():.3f} {np.percentile(difference, 99):4.0f} "
            f"{difference.max():4d}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lut-size", type=int, nargs="+", default=[33, 65])
    args = parser.parse_args()
    print(f"{'photograph':34} {'N':>4}  {'tetrahedral mean p99 max':>25}  "
          f"{'trilinear mean p99 max':>23}")
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for path in sorted(PHOTOS.glob("*.jpg")):
            photo = read_photo(path)
            patches = _spectrova.detect(photo.pixels, 1.0)
            if len(patches) < 12:
                print(f"{path.name:34} no chart")
                continue
            solver = _spectrova.Solver()
            solver.solve(patches, verbose=False, model="root-polynomial")
            applied = apply_calibration(solver, photo, encoding="srgb", bit_depth=8,
                                        channels="bgr")
            source = work / "photo.png"
            cv2.imwrite(str(source), photo.pixels)
            for n in args.lut_size:
                folder = work / f"{path.stem}-{n}"
                write_config(solver, folder, lut_size=n)
                config = folder / "config.ocio"
                tetrahedral = through_oiiotool(config, source, work / "tetrahedral.png")
                trilinear_config = folder / "trilinear.ocio"
                trilinear_config.write_text(
                    config.read_text().replace("interpolation: tetrahedral",
                                               "interpolation: linear"))
                trilinear = through_oiiotool(trilinear_config, source, work / "trilinear.png")
                print(f"{path.name:34} {n:4}  {summary(np.abs(tetrahedral - applied)):>25}  "
                      f"{summary(np.abs(trilinear - applied)):>23}")


if __name__ == "__main__":
    main()
