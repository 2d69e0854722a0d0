"""`spectrova apply` on a 24 MP 16-bit TIFF against reading and writing the same
file alone, and the levels of a 16-bit ramp that apply keeps.

usage: apply_bench.py [RUNS] [--folder DIR]

The photograph is the real chart photograph of tests/data, enlarged to
6000 x 4000 at 16 bits with a little noise so that its low bits are not empty;
the calibration is fitted to the same photograph. Both jobs run in this
process, alternately, RUNS times (default 5); the medians and their ratio are
printed.
"""

import argparse
import io
import pathlib
import statistics
import sys
import tempfile
import time

import cv2
import numpy as np

from spectrova import cli
from spectrova.photos import read_photo

PHOTO = pathlib.Path(__file__).resolve().parents[1] / "tests/data/photos/chart-hand-held.jpg"
SIZE = (6000, 4000)


def run(*argv):
    code = cli.main([str(a) for a in argv], out=io.StringIO(), err=io.StringIO())
    if code != 0:
        sys.exit(f"spectrova {' '.join(map(str, argv))} failed with {code}")


def make_photo(folder):
    small = cv2.imread(str(PHOTO))
    large = cv2.resize(small, SIZE, interpolation=cv2.INTER_CUBIC).astype(np.float32) * 257
    large += np.random.default_rng(0).normal(0, 64, large.shape).astype(np.float32)
    path = folder / "photo16.tif"
    cv2.imwrite(str(path), np.clip(large, 0, 65535).astype(np.uint16))
    return path


def timed(job):
    """Wall-clock and processor seconds of job; on a shared machine the
    processor time is the steadier of the two."""
    wall, cpu = time.perf_counter(), time.process_time()
    job()
    return time.perf_counter() - wall, time.process_time() - cpu


def levels_kept(folder, calibration):
    """Distinct 16-bit output levels per channel of a ramp over all 65,536
    greys: applied as it is, and cut to 8 bits first as apply used to."""
    ramp = np.repeat(np.arange(65536, dtype=np.uint16).reshape(256, 256, 1), 3, axis=2)
    kept = {}
    through_8_bits = cv2.convertScaleAbs(ramp, alpha=1 / 257)
    for name, pixels in (("16-bit", ramp), ("through 8 bits", through_8_bits)):
        cv2.imwrite(str(folder / "ramp.png"), pixels)
        run("apply", calibration, folder / "ramp.png", folder / "ramp-out.png", "--bit-depth", 16)
        out = cv2.imread(str(folder / "ramp-out.png"), cv2.IMREAD_UNCHANGED)
        kept[name] = [len(np.unique(out[..., c])) for c in (2, 1, 0)]
    return kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", type=int, nargs="?", default=5)
    parser.add_argument("--folder", type=pathlib.Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.folder) as name:
        folder = pathlib.Path(name)
        calibration = folder / "camera.yml"
        run("calibrate", PHOTO, "-o", calibration)
        photo = make_photo(folder)

        def read_and_write():
            pixels = read_photo(photo).pixels
            cv2.imwrite(str(folder / "copy.tif"), pixels)

        def apply():
            run("apply", calibration, photo, folder / "applied.tif")

        alone, applied = [], []
        for _ in range(args.runs):
            alone.append(timed(read_and_write))
            applied.append(timed(apply))
        print(f"24 MP 16-bit TIFF, {args.runs} runs, medians   wall (s)   cpu (s)")
        medians = {}
        for name, times in (("read + write alone", alone), ("spectrova apply", applied)):
            medians[name] = [statistics.median(t[i] for t in times) for i in (0, 1)]
            print(f"  {name:<36} {medians[name][0]:8.2f} {medians[name][1]:9.2f}")
        ratios = [a / b for a, b in zip(medians["spectrova apply"], medians["read + write alone"])]
        print(f"  {'ratio':<36} {ratios[0]:8.2f} {ratios[1]:9.2f}")
        for name, counts in levels_kept(folder, calibration).items():
            print(f"levels of a 65,536-level ramp kept at 16 bits, {name} (R, G, B): {counts}")


if __name__ == "__main__":
    main()
