"""What a process loads to start: `spectrova --version` and `import spectrova`
load neither the native library nor NumPy, `import _spectrova` loads no
OpenImageIO (which brings video and GStreamer libraries) until a picture
function is first asked for, and nothing loads colour-science."""

import json
import pathlib
import subprocess
import sys

import pytest

import spectrova
from spectrova import cli

# Run at the end of each job, in the job's own process.
LOADED = """
import json, pathlib, sys
maps = pathlib.Path("/proc/self/maps")
mapped = {line.split()[-1].rsplit("/", 1)[-1] for line in maps.read_text().splitlines()
          if "/" in line} if maps.exists() else set()
print(json.dumps({"modules": sorted(name.split(".")[0] for name in sys.modules),
                  "libraries": sorted(mapped)}))
"""

NATIVE = {"_spectrova", "_spectrova_pictures", "numpy"}


def loaded(code):
    """(top-level modules imported, file names of the libraries mapped) after code."""
    done = subprocess.run([sys.executable, "-c", code + "\n" + LOADED], capture_output=True,
                          text=True, check=True)
    held = json.loads(done.stdout.splitlines()[-1])
    return set(held["modules"]), held["libraries"]


def has_library(libraries, prefix):
    return any(name.startswith(prefix) for name in libraries)


@pytest.mark.parametrize(
    "code, absent, libraries_absent, libraries_present",
    [
        # What the console script runs for `spectrova --version`.
        ("import contextlib, io\nfrom spectrova.launch import main\n"
         "with contextlib.redirect_stdout(io.StringIO()): main(['--version'])",
         NATIVE | {"colour", "argparse"}, ["libopencv_core", "libOpenImageIO"], []),
        ("import spectrova", NATIVE | {"colour"}, ["libopencv_core", "libOpenImageIO"], []),
        ("import _spectrova", {"_spectrova_pictures", "colour"},
         ["libOpenImageIO", "libopencv_videoio", "libgstreamer"], ["libopencv_core"]),
        # The package's names resolve without picture input and output.
        ("import spectrova\nspectrova.Solver, spectrova.calibrate, spectrova.UnreadablePhoto, "
         "spectrova.colorimetry.encode_srgb", {"_spectrova_pictures", "colour"},
         ["libOpenImageIO"], ["libopencv_core"]),
        # The first picture function asked for loads them.
        ("import _spectrova\n_spectrova.read_picture", {"colour"}, [],
         ["libopencv_core", "libOpenImageIO"]),
    ],
)
def test_a_process_loads_only_what_it_uses(code, absent, libraries_absent, libraries_present):
    modules, libraries = loaded(code)
    assert not modules & absent
    if sys.platform == "linux":
        assert not [name for name in libraries_absent if has_library(libraries, name)]
        assert all(has_library(libraries, name) for name in libraries_present)
    if "read_picture" in code:
        assert "_spectrova_pictures" in modules


def test_the_version_is_answered_before_the_library_loads(capsys):
    with pytest.raises(SystemExit) as exited:
        cli.main(["--version"])
    assert exited.value.code == 0
    answer = capsys.readouterr().out
    assert answer == f"spectrova {spectrova.__version__}\n"
    for command in ([str(pathlib.Path(sys.executable).parent / "spectrova"), "--version"],
                    [sys.executable, "-m", "spectrova", "--version"]):
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        assert (done.returncode, done.stdout, done.stderr) == (0, answer, "")


def test_the_picture_names_of_the_native_module_are_the_picture_module_s():
    code = """
import json, sys, _spectrova
before = set(vars(_spectrova))
listed = set(dir(_spectrova)) - before
loaded_by_dir = "_spectrova_pictures" in sys.modules
try:
    _spectrova.no_such_name
except AttributeError as error:
    refused = str(error)
loaded_by_refusal = "_spectrova_pictures" in sys.modules
import _spectrova_pictures
own = {name for name in vars(_spectrova_pictures) if not name.startswith("_")}
same = all(getattr(_spectrova, name) is getattr(_spectrova_pictures, name) for name in own)
print(json.dumps([sorted(listed), sorted(own), same, loaded_by_dir, refused, loaded_by_refusal]))
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          check=True)
    listed, own, same, loaded_by_dir, refused, loaded_by_refusal = json.loads(done.stdout)
    assert listed == own == ["PictureMetadata", "check_picture_options", "encode_picture",
                             "read_picture", "read_picture_metadata"]
    assert same
    assert not loaded_by_dir and not loaded_by_refusal
    assert refused == "module '_spectrova' has no attribute 'no_such_name'"


def test_the_package_loads_its_names_and_modules_when_asked():
    """Names and the re-export itself: test_cli's test_package_reexports_the_module."""
    from spectrova import photos

    assert set(spectrova.__all__) <= set(dir(spectrova))
    assert spectrova.photos is photos
    with pytest.raises(AttributeError, match="^module 'spectrova' has no attribute 'no_such'$"):
        spectrova.no_such
    # Not a module's name either: no import is tried.
    assert not hasattr(spectrova, "no_such.module")
