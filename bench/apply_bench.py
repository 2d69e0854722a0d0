"""`spectrova apply` against reading and writing the same files alone.

usage: apply_bench.py [tiff] [RUNS] [--folder DIR]           24 MP 16-bit TIFF
       apply_bench.py jpeg [RUNS] [--folder DIR]             24 MP JPEG to 8-bit PNG
       apply_bench.py batch [RUNS] [--photos N] [--folder DIR]
       apply_bench.py files --folder DIR                     inputs for whole commands
       apply_bench.py stages [RUNS] --folder DIR             where apply's time goes

The photograph is the real chart photograph of tests/data, enlarged (to
6000 x 4000, or 4240 x 2832 = 12 MP for the batch); the calibration is fitted
to the same photograph with the default model. Jobs alternate, RUNS times
(default 5, 3 for the batch); medians of wall-clock and processor seconds and
their ratios are printed, all measured side by side in one run.

- 16-bit TIFF (the default): both jobs in this process; and the levels of a
  16-bit ramp that apply keeps.
- jpeg: each job in a fresh process that first imports the command (so both
  carry the same imports), then times its job; the process's peak memory too.
- files: writes into DIR the calibration (camera.yml), the 24 MP JPEG
  (photo.jpg) and the 24 MP 16-bit TIFF (photo16.tif) and keeps them, for
  whole commands timed from outside, in turn, several times (quote the
  medians), for example (BASE: a site-packages folder holding another build
  of spectrova, as `pip install --target BASE` makes it; PY: the project's
  .venv/bin/python):

    T='/usr/bin/time -f "%e s wall %U+%S s cpu %M KB"'
    for run in 1 2 3 4 5 6 7; do
      eval env PYTHONPATH=BASE $T PY -m spectrova apply DIR/camera.yml DIR/photo.jpg DIR/base.png
      eval $T PY -m spectrova apply DIR/camera.yml DIR/photo.jpg DIR/new.png
      eval $T oiiotool DIR/photo16.tif -d half --compression zip -o DIR/alone.exr
      eval $T PY -m spectrova apply DIR/camera.yml DIR/photo16.tif DIR/applied.exr \\
          --encoding linear
    done

- stages: after `files`, the 24 MP JPEG to 8-bit PNG in stages (importing the
  module, importing the package, reading, evaluating, encoding, writing), each
  run in a fresh process; medians of wall and processor seconds, and the peak
  memory. Run it against another build too, side by side with this one:

    PYTHONPATH=BASE PY bench/apply_bench.py stages 5 --folder DIR

  (a build without encode_picture encodes with cv2.imencode, as it did).

- batch: N photographs (default 40, each cropped and shifted differently) applied
  with -o DIR by one thread and by two (--jobs), against reading and writing
  them one after the other alone (one thread): the throughput ratio and the
  time per photograph.
"""

import argparse
import io
import json
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

import _spectrova
from spectrova import cli
from spectrova.application import apply_calibration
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


def print_medians(title, results, baseline, columns=("wall (s)", "cpu (s)")):
    """results: name -> list of tuples, one per run; ratios against baseline."""
    print(f"{title:<40} " + " ".join(f"{c:>12}" for c in columns))
    medians = {name: [statistics.median(run[i] for run in runs) for i in range(len(columns))]
               for name, runs in results.items()}
    for name, values in medians.items():
        print(f"  {name:<38} " + " ".join(f"{v:12.3f}" for v in values))
    for name, values in medians.items():
        if name != baseline:
            ratios = [v / b for v, b in zip(values, medians[baseline])]
            print(f"  {name + ' / ' + baseline:<38} " + " ".join(f"{r:12.2f}" for r in ratios))
    return medians


def job(kind, calibration, photo, output):
    """One job in this (fresh) process, after the command's imports: prints its
    wall and processor seconds and the process's peak resident memory (MB)."""
    if kind == "alone":
        def work():
            cv2.imwrite(output, read_photo(photo).pixels)
    else:
        def work():
            run("apply", calibration, photo, output)
    wall, cpu = timed(work)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps([wall, cpu, peak]))


def stages(folder, output):
    """The 24 MP JPEG to 8-bit PNG one stage at a time, in this fresh process:
    prints [[stage, wall, cpu], ...] and the peak resident memory (MB)."""
    marks, clock = [], [time.perf_counter(), time.process_time()]

    def mark(stage):
        now = [time.perf_counter(), time.process_time()]
        marks.append([stage, now[0] - clock[0], now[1] - clock[1]])
        clock[:] = now

    # The command's imports were made at the top; the module's own load is
    # timed in a child that imports nothing else first.
    started = time.perf_counter()
    subprocess.run([sys.executable, "-c", "import _spectrova"], check=True)
    marks.append(["start python, import _spectrova", time.perf_counter() - started, 0.0])
    clock[:] = [time.perf_counter(), time.process_time()]
    solver = cli.load_calibration(str(folder / "camera.yml"))
    photo = read_photo(str(folder / "photo.jpg"))
    mark("read")
    bgr = apply_calibration(solver, photo, encoding="srgb", bit_depth=8, channels="bgr")
    mark("evaluate")
    if hasattr(_spectrova, "encode_picture"):
        data = _spectrova.encode_picture(str(output), bgr, encoding="srgb", bit_depth=8,
                                         channels="bgr", metadata=photo.metadata)
    else:
        data = cv2.imencode(".png", bgr)[1]
    mark("encode")
    with open(output, "wb") as file:
        file.write(data)
    mark("write")
    print(json.dumps([marks, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024]))


def print_stages(folder, runs):
    results = []
    for _ in range(runs):
        result = subprocess.run([sys.executable, __file__, "stage-job", str(folder)],
                                capture_output=True, text=True, check=True)
        results.append(json.loads(result.stdout))
    print(f"24 MP JPEG to 8-bit PNG in stages, {runs} runs, medians")
    for i, (stage, _, _) in enumerate(results[0][0]):
        wall = statistics.median(run[0][i][1] for run in results)
        cpu = statistics.median(run[0][i][2] for run in results)
        print(f"  {stage:34s} wall {wall:6.2f} s  cpu {cpu:6.2f} s")
    print(f"  peak memory {statistics.median(run[1] for run in results):.0f} MB")


def in_fresh_process(*arguments):
    result = subprocess.run([sys.executable, __file__, "job", *map(str, arguments)],
                            capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def jpeg_to_png(folder, calibration, runs):
    small = cv2.imread(str(PHOTO))
    photo = folder / "photo.jpg"
    cv2.imwrite(str(photo), cv2.resize(small, SIZE, interpolation=cv2.INTER_CUBIC),
                [cv2.IMWRITE_JPEG_QUALITY, 92])
    results = {"read + write alone": [], "spectrova apply": []}
    for _ in range(runs):
        results["read + write alone"].append(
            in_fresh_process("alone", calibration, photo, folder / "copy.png"))
        results["spectrova apply"].append(
            in_fresh_process("apply", calibration, photo, folder / "applied.png"))
    print_medians(f"24 MP JPEG to 8-bit PNG, {runs} runs, medians", results,
                  "read + write alone", ("wall (s)", "cpu (s)", "peak (MB)"))


BATCH_SIZE = (4240, 2832)  # 12 MP


def make_shoot(folder, count):
    """count 12 MP JPEGs of the chart photograph, each cropped and shifted
    differently, so that no two files are the same."""
    small = cv2.imread(str(PHOTO))
    large = cv2.resize(small, (BATCH_SIZE[0] + 200, BATCH_SIZE[1] + 200),
                       interpolation=cv2.INTER_CUBIC)
    rng = np.random.default_rng(1)
    shoot = folder / "shoot"
    shoot.mkdir()
    for index in range(count):
        x, y = rng.integers(0, 200, 2)
        crop = large[y:y + BATCH_SIZE[1], x:x + BATCH_SIZE[0]]
        cv2.imwrite(str(shoot / f"photo{index:03}.jpg"), crop, [cv2.IMWRITE_JPEG_QUALITY, 92])
    return sorted(shoot.iterdir())


def batch(folder, calibration, runs, count):
    shoot = make_shoot(folder, count)
    out = folder / "out"
    out.mkdir()

    def alone():
        for path in shoot:
            cv2.imwrite(str(out / (path.stem + ".png")), read_photo(path).pixels)

    def applied(jobs):
        return lambda: run("apply", calibration, *shoot, "-o", out, "--jobs", jobs)

    # Processor time of this process counts every thread of it.
    results = {"read + write alone, 1 thread": [], "apply --jobs 1": [], "apply --jobs 2": []}
    for _ in range(runs):
        results["read + write alone, 1 thread"].append(timed(alone))
        results["apply --jobs 1"].append(timed(applied(1)))
        results["apply --jobs 2"].append(timed(applied(2)))
    medians = print_medians(f"batch of {count} 12 MP JPEGs to 8-bit PNG, {runs} runs, medians",
                            results, "read + write alone, 1 thread")
    one, two = medians["apply --jobs 1"][0], medians["apply --jobs 2"][0]
    print(f"  throughput --jobs 2 / --jobs 1: {one / two:.2f}x")
    print(f"  per photograph: alone {medians['read + write alone, 1 thread'][0] / count:.3f} s, "
          f"--jobs 1 {one / count:.3f} s, --jobs 2 {two / count:.3f} s (wall)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "job":
        return job(*sys.argv[2:])
    if len(sys.argv) > 1 and sys.argv[1] == "stage-job":
        folder = pathlib.Path(sys.argv[2])
        return stages(folder, folder / "stages.png")
    argv = sys.argv[1:]
    if argv and argv[0].isdigit():  # apply_bench.py RUNS, as before the other modes
        argv.insert(0, "tiff")
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", nargs="?", choices=("tiff", "jpeg", "batch", "files", "stages"),
                        default="tiff")
    parser.add_argument("runs", type=int, nargs="?")
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--folder", type=pathlib.Path)
    args = parser.parse_args(argv)
    if args.mode == "files":
        if args.folder is None:
            parser.error("files needs --folder DIR")
        args.folder.mkdir(parents=True, exist_ok=True)
        run("calibrate", PHOTO, "-o", args.folder / "camera.yml")
        small = cv2.imread(str(PHOTO))
        cv2.imwrite(str(args.folder / "photo.jpg"),
                    cv2.resize(small, SIZE, interpolation=cv2.INTER_CUBIC),
                    [cv2.IMWRITE_JPEG_QUALITY, 92])
        make_photo(args.folder)  # photo16.tif
        return None
    if args.mode == "stages":
        if args.folder is None:
            parser.error("stages needs --folder DIR, made by files")
        return print_stages(args.folder, args.runs or 5)
    if args.mode != "tiff":
        with tempfile.TemporaryDirectory(dir=args.folder) as name:
            folder = pathlib.Path(name)
            calibration = folder / "camera.yml"
            run("calibrate", PHOTO, "-o", calibration)
            if args.mode == "jpeg":
                jpeg_to_png(folder, calibration, args.runs or 5)
            else:
                batch(folder, calibration, args.runs or 3, args.photos)
        return None
    args.runs = args.runs or 5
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
