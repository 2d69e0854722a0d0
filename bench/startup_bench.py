"""How long a process of spectrova takes to start, against `import cv2`.

usage: startup_bench.py [RUNS] [--perf]

Each job is a fresh process of this Python:

- `spectrova --version` (the console script beside this Python);
- `import spectrova`;
- `spectrova.calibrate` asked of the package: with it the native library,
  NumPy and the photograph reader, what a script that calibrates loads before
  its first photograph;
- `import _spectrova`, the native library: what every calibrate and apply
  loads before its first photograph;
- `import _spectrova_pictures`, reading and writing pictures (OpenImageIO),
  loaded with the first picture read or written (when this build has it);
- `import cv2`, the OpenCV wheel, which the ratios are taken against.

The jobs run in turn, RUNS rounds (default 7): A B C D E, A B C D E, ...
Printed for each: the medians of wall-clock and processor seconds, the
median of the round-by-round ratios to `import cv2`, the shared libraries
mapped when the job is done (from /proc/self/maps) and their size on disk,
and the relocations the dynamic loader processed (LD_DEBUG=statistics). With
--perf, also the dynamic loader's share of the job's samples (`perf record`,
the samples in ld-linux), medians over three more runs of each.

Another build is measured by putting it first on the path, for example one
that `pip install --target BASE --no-deps .` made of another commit:

    PYTHONPATH=BASE .venv/bin/python bench/startup_bench.py 9 --perf

(its console script is then BASE/bin/spectrova, which is used when present).
"""

import argparse
import os
import pathlib
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

# Run at the end of a job, in the job's own process: the shared libraries
# mapped, and their size on disk.
COUNT_LIBRARIES = """
import os
paths = {line.split()[-1] for line in open("/proc/self/maps")
         if ".so" in line.rsplit("/", 1)[-1]}
print(len(paths), sum(os.path.getsize(p) for p in paths if os.path.exists(p)))
"""


def console_script():
    """The spectrova script of the build first on the path, else the venv's."""
    for folder in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        if folder and (pathlib.Path(folder) / "bin" / "spectrova").exists():
            return str(pathlib.Path(folder) / "bin" / "spectrova")
    return str(pathlib.Path(sys.executable).parent / "spectrova")


def has_module(name):
    """Whether the build first on the path has module name (beside its _spectrova)."""
    code = ("import importlib.util as u, os, sys\n"
            f"found = u.find_spec({name!r})\n"
            "home = os.path.dirname(u.find_spec('_spectrova').origin)\n"
            "sys.exit(not (found and found.origin.startswith(home + os.sep)))")
    return subprocess.run([sys.executable, "-c", code], check=False).returncode == 0


def jobs():
    """name -> (command line, the same work as Python code for counting)."""
    made = {
        "spectrova --version": (
            [console_script(), "--version"],
            # What the console script runs; the job's --version answer returns here.
            "import io, contextlib\nfrom spectrova.launch import main\n"
            "with contextlib.redirect_stdout(io.StringIO()): main(['--version'])"
            if has_module("spectrova.launch") else
            "import io, contextlib\nfrom spectrova.cli import main\n"
            "with contextlib.redirect_stdout(io.StringIO()), "
            "contextlib.suppress(SystemExit): main(['--version'])"),
        "import spectrova": ([sys.executable, "-c", "import spectrova"], "import spectrova"),
        # What a script that calibrates loads before its first photograph.
        "spectrova.calibrate": ([sys.executable, "-c", "import spectrova; spectrova.calibrate"],
                                "import spectrova; spectrova.calibrate"),
        "import _spectrova": ([sys.executable, "-c", "import _spectrova"], "import _spectrova"),
    }
    if has_module("_spectrova_pictures"):
        made["import _spectrova_pictures"] = ([sys.executable, "-c", "import _spectrova_pictures"],
                                              "import _spectrova_pictures")
    made["import cv2"] = ([sys.executable, "-c", "import cv2"], "import cv2")
    return made


def timed(command):
    """(wall, processor) seconds of one run of command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def libraries(code):
    """(count, megabytes) of the shared libraries mapped after code ran."""
    result = subprocess.run([sys.executable, "-c", code + "\n" + COUNT_LIBRARIES],
                            check=True, capture_output=True, text=True)
    count, size = result.stdout.split()[-2:]
    return int(count), int(size) / 1e6


def relocations(code):
    """The relocations the dynamic loader processed over the whole process."""
    environment = dict(os.environ, LD_DEBUG="statistics")
    result = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                            text=True, env=environment)
    found = re.findall(r"final number of relocations:\s*(\d+)", result.stderr)
    return int(found[-1]) if found else None


def loader_share(command, folder):
    """The share of command's samples that fall in the dynamic loader (perf)."""
    data = pathlib.Path(folder) / "perf.data"
    subprocess.run(["perf", "record", "-q", "-F", "4999", "-o", str(data), "--", *command],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", str(data), "--sort", "dso", "--stdio", "-q"],
                            check=True, capture_output=True, text=True).stdout
    share = 0.0
    for line in report.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-1].startswith("ld-linux"):
            share += float(fields[0].rstrip("%"))
    return share / 100


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="?", type=int, default=7)
    parser.add_argument("--perf", action="store_true",
                        help="also the dynamic loader's share of each job (perf record)")
    args = parser.parse_args()
    made = jobs()
    times = {name: [] for name in made}
    for _ in range(args.runs):
        for name, (command, _) in made.items():
            times[name].append(timed(command))
    reference = times["import cv2"]
    print(f"{args.runs} rounds, {sys.executable}, PYTHONPATH={os.environ.get('PYTHONPATH', '')}")
    header = (f"{'job':<28}{'wall s':>8}{'cpu s':>8}{'wall/cv2':>10}{'cpu/cv2':>9}"
              f"{'libraries':>11}{'MB':>7}{'relocations':>13}")
    if args.perf:
        header += f"{'loader':>8}"
    print(header)
    with tempfile.TemporaryDirectory() as folder:
        for name, (command, code) in made.items():
            walls = [wall for wall, _ in times[name]]
            cpus = [cpu for _, cpu in times[name]]
            wall_ratio = statistics.median(w / r[0] for w, r in zip(walls, reference))
            cpu_ratio = statistics.median(c / r[1] for c, r in zip(cpus, reference))
            count, size = libraries(code)
            line = (f"{name:<28}{statistics.median(walls):8.3f}{statistics.median(cpus):8.3f}"
                    f"{wall_ratio:10.2f}{cpu_ratio:9.2f}{count:11d}{size:7.0f}"
                    f"{relocations(code) or 0:13d}")
            if args.perf:
                share = statistics.median(loader_share(command, folder) for _ in range(3))
                line += f"{share:8.0%}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
