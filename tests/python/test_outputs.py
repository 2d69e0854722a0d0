"""Nothing lost, nothing overwritten: every command line that cannot write all
of its outputs leaves every file as it was (old outputs byte for byte, inputs
untouched, no staged file left) and says why with its exit code.

Each case runs the command in a child process, as a user would, inside a
folder laid out afresh: a chart photograph, a calibration and a previous run's
outputs. A full disk and a short write are made without root by lowering the
child's file-size limit with SIGXFSZ ignored, so that a write past the limit
fails with EFBIG (the first byte past it, or the whole write at limit 0)."""

import os
import pathlib
import resource
import signal
import subprocess
import sys
import time

import cv2
import pytest
from conftest import IDENTITY_CALIBRATION

from rendering import render_chart
from spectrova import batch, cli, files

OLD_OUTPUTS = {
    "k.yml": "previous calibration\n",
    "k.solver.log": "previous log\n",
    "keep.cube": "previous cube\n",
    "D/config.ocio": "previous config\n",
    "D/camera.cube": "previous camera cube\n",
    "out.png": "previous picture\n",
}


@pytest.fixture(scope="module")
def chart_png(tmp_path_factory):
    path = tmp_path_factory.mktemp("chart") / "photo.png"
    cv2.imwrite(str(path), render_chart(seed=4))
    return path.read_bytes()


@pytest.fixture
def work(tmp_path, chart_png):
    """A folder with the inputs (photo.png, cal.yml) and old outputs."""
    (tmp_path / "photo.png").write_bytes(chart_png)
    (tmp_path / "cal.yml").write_text(IDENTITY_CALIBRATION)
    (tmp_path / "D").mkdir()
    (tmp_path / "B").mkdir()
    for name, text in OLD_OUTPUTS.items():
        (tmp_path / name).write_text(text)
    return tmp_path


def snapshot(folder):
    """path -> bytes of every regular file below folder; kind for the rest."""
    found = {}
    for path in sorted(folder.rglob("*")):
        relative = str(path.relative_to(folder))
        if path.is_symlink():
            found[relative] = "link to " + os.readlink(path)
        elif path.is_file():
            found[relative] = path.read_bytes()
        else:
            found[relative] = "folder" if path.is_dir() else "special"
    return found


def run_command(folder, argv, file_size_limit=None):
    """The command run in folder by a child process (stdout a pipe)."""

    def limit():
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    return subprocess.run([sys.executable, "-m", "spectrova", *argv], cwd=folder,
                          capture_output=True, text=True, preexec_fn=limit, check=False,
                          timeout=300)


def fifo(name):
    return lambda folder: os.mkfifo(folder / name)


def symlink(name, to):
    return lambda folder: (folder / name).symlink_to(to)


def hard_link(name, to):
    return lambda folder: os.link(folder / to, folder / name)


def folder_at(name):
    return lambda folder: (folder / name).mkdir()


def hand_held_photograph(folder):
    """photo.png as a real photograph, whose fitted tone curve overflows far
    beyond its white (the rendered chart's does not)."""
    photo = pathlib.Path(__file__).parents[1] / "data" / "photos" / "chart-hand-held.jpg"
    cv2.imwrite(str(folder / "photo.png"), cv2.imread(str(photo)))


CALIBRATE = ["calibrate", "photo.png", "-o", "k.yml", "--cube", "keep.cube"]
BLOCKED = "is {kind}, not a regular file; nothing written"

# (id, set-up, argv, file-size limit, exit code, the error line)
CASES = [
    # Outputs that cannot be written: refused before any work.
    ("report-is-a-folder", folder_at("X.png"), CALIBRATE + ["--report", "X.png"], None,
     cli.EXIT_UNWRITABLE, "--report X.png: " + BLOCKED.format(kind="a folder")),
    ("cube-is-a-fifo", fifo("f.cube"), ["calibrate", "photo.png", "-o", "k.yml", "--cube",
                                        "f.cube"], None,
     cli.EXIT_UNWRITABLE, "--cube f.cube: " + BLOCKED.format(kind="a FIFO")),
    ("output-links-to-dev-null", symlink("null.yml", "/dev/null"),
     ["calibrate", "photo.png", "-o", "null.yml"], None,
     cli.EXIT_UNWRITABLE, "-o null.yml: " + BLOCKED.format(kind="a character device")),
    ("output-links-to-stdout", symlink("fd.yml", "/proc/self/fd/1"),
     ["calibrate", "photo.png", "-o", "fd.yml"], None,
     cli.EXIT_UNWRITABLE, "-o fd.yml: " + BLOCKED.format(kind="a FIFO")),
    ("apply-into-a-fifo", fifo("f.png"), ["apply", "cal.yml", "photo.png", "f.png"], None,
     cli.EXIT_UNWRITABLE, "the output f.png: " + BLOCKED.format(kind="a FIFO")),
    ("batch-onto-a-fifo", fifo("B/photo.png"), ["apply", "cal.yml", "photo.png", "-o", "B"],
     None, cli.EXIT_UNWRITABLE, "-o B/photo.png: " + BLOCKED.format(kind="a FIFO")),
    ("output-in-a-missing-folder", None, ["calibrate", "photo.png", "-o", "no/k.yml"], None,
     cli.EXIT_UNWRITABLE, "{folder}/no: cannot write into this folder (No such file or "
     "directory)"),
    # Outputs that name an input or each other.
    ("apply-onto-its-photograph", None, ["apply", "cal.yml", "photo.png", "photo.png"], None,
     cli.EXIT_USAGE, "the output photo.png would overwrite the input photo.png"),
    ("apply-onto-a-link-to-its-calibration", symlink("c.png", "cal.yml"),
     ["apply", "cal.yml", "photo.png", "c.png"], None,
     cli.EXIT_USAGE, "the output c.png would overwrite the input cal.yml"),
    ("calibrate-onto-a-hard-link-to-its-photograph", hard_link("p.yml", "photo.png"),
     ["calibrate", "photo.png", "-o", "p.yml"], None,
     cli.EXIT_USAGE, "-o p.yml would overwrite the input photo.png"),
    ("batch-onto-its-photograph", None, ["apply", "cal.yml", "photo.png", "-o", "."], None,
     cli.EXIT_USAGE, "-o photo.png would overwrite the input photo.png"),
    ("calibration-is-the-ocio-config", None,
     ["calibrate", "photo.png", "-o", "D/config.ocio", "--ocio", "D"], None,
     cli.EXIT_USAGE, "-o and --ocio name the same file D/config.ocio"),
    ("cube-is-the-ocio-lut", None, CALIBRATE[:4] + ["--cube", "D/camera.cube", "--ocio", "D"],
     None, cli.EXIT_USAGE, "--cube and --ocio name the same file D/camera.cube"),
    ("cube-is-the-calibration-through-a-link", symlink("l.cube", "k.yml"),
     CALIBRATE[:4] + ["--cube", "l.cube"], None,
     cli.EXIT_USAGE, "-o and --cube name the same file l.cube"),
    # Option values, before the fit.
    ("title-with-a-line-break", None, CALIBRATE + ["--title", "two\nlines"], None,
     cli.EXIT_USAGE, "--title must not contain a double quote or a line break"),
    ("title-with-a-quote", None, ["calibrate", "photo.png", "-o", "k.yml", "--ocio", "D",
                                  "--title", 'a "b"'], None,
     cli.EXIT_USAGE, "--title must not contain a double quote or a line break"),
    ("title-with-an-escape", None, CALIBRATE + ["--title", "red \x1b[31m"], None,
     cli.EXIT_USAGE, "--title must not contain the control character U+001B"),
    ("title-with-a-control-character", None, ["calibrate", "photo.png", "-o", "k.yml",
                                              "--clf", "k.clf", "--title", "a\x01b"], None,
     cli.EXIT_USAGE, "--title must not contain the control character U+0001"),
    ("title-too-long", None, CALIBRATE + ["--title", "a" * 1025], None,
     cli.EXIT_USAGE, "--title must be at most 1024 characters, not 1025"),
    ("cube-domain-beyond-float32", None, CALIBRATE + ["--cube-domain", "3.5e38"], None,
     cli.EXIT_USAGE, "--cube-domain 3.5e+38: domain_max must be at most 3.40282e+38, the "
     "largest float32"),
    ("cube-lattice-too-large", None, CALIBRATE + ["--lut-size", "100000"], None,
     cli.EXIT_USAGE, "--lut-size must be from 2 to 1290 with --cube, not 100000"),
    ("ocio-lattice-too-large", None, ["calibrate", "photo.png", "-o", "k.yml", "--ocio", "D",
                                      "--lut-size", "130"], None,
     cli.EXIT_USAGE, "--lut-size must be from 2 to 129 with --ocio, not 130"),
    ("apply-exposure-beyond-float32", None,
     ["apply", "cal.yml", "photo.png", "out.png", "--exposure", "1e-300"], None,
     cli.EXIT_USAGE, "--exposure 1e-300: the exposure must be within a float32 factor of the "
     "calibration's reference exposure 1"),
    # A domain over which the fitted calibration is not finite, after the fit.
    ("cube-domain-beyond-the-calibration", hand_held_photograph,
     CALIBRATE + ["--cube-domain", "1e30", "--icc", "k.icc", "--force"], None,
     cli.EXIT_USAGE, "--cube-domain 1e+30: domain_max 1e+30 makes the calibration's output "
     "non-finite"),
    # Writes that fail (a full disk) or come up short, after the fit.
    ("calibrate-on-a-full-disk", None, CALIBRATE + ["--ocio", "D"], 0,
     cli.EXIT_UNWRITABLE, "k.solver.log: cannot be written (File too large); nothing written"),
    ("calibrate-report-cut-short", None, ["calibrate", "photo.png", "-o", "k.yml", "--ocio",
                                          "D", "--lut-size", "5", "--report", "r.png"], 65536,
     cli.EXIT_UNWRITABLE, "r.png: cannot be written (File too large); nothing written"),
    ("apply-cut-short", None, ["apply", "cal.yml", "photo.png", "out.png"], 4096,
     cli.EXIT_UNWRITABLE, "out.png: cannot be written (File too large); nothing written"),
]


@pytest.mark.parametrize("setup, argv, limit, code, message",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_nothing_is_lost(work, setup, argv, limit, code, message):
    if setup is not None:
        setup(work)
    before = snapshot(work)
    result = run_command(work, argv, limit)
    assert (result.returncode, result.stderr.splitlines()[-1:]) == (
        code, [f"spectrova: error: {message.format(folder=work)}"]), result.stderr
    assert "wrote" not in result.stdout
    assert snapshot(work) == before


def test_a_complete_run_replaces_every_old_output_and_names_each(work):
    result = run_command(work, CALIBRATE + ["--ocio", "D", "--lut-size", "5"])
    assert result.returncode == cli.EXIT_OK, result.stderr
    written = ["k.solver.log", "k.yml", "keep.cube", "D/camera.cube", "D/config.ocio"]
    assert result.stdout.splitlines()[-1] == "wrote " + ", ".join(written)
    for name in written:
        assert (work / name).read_text() != OLD_OUTPUTS[name], name
    assert not [p for p in work.rglob("*") if files.is_staged(p)]


def test_a_link_to_a_regular_file_is_written_through(work):
    (work / "configs").mkdir()
    (work / "link.yml").symlink_to("configs/camera.yml")
    result = run_command(work, ["calibrate", "photo.png", "-o", "link.yml", "-v"])
    assert result.returncode == cli.EXIT_OK, result.stderr
    assert (work / "link.yml").is_symlink()
    assert (work / "configs/camera.yml").read_text().startswith("%YAML")


@pytest.mark.parametrize(
    "error, expected",
    [
        (RuntimeError("Failed while writing file: {staged}"),
         "{target}: cannot be written (the write failed or came up short); nothing written"),
        (RuntimeError("Failed to open file for writing: {staged}"),
         "{target}: cannot be written (the write failed or came up short); nothing written"),
        (OSError(28, "No space left on device"),
         "{target}: cannot be written (No space left on device); nothing written"),
    ],
)
def test_a_failed_native_or_python_write_names_the_target_and_keeps_the_old_files(
        tmp_path, error, expected):
    first, second = tmp_path / "first.yml", tmp_path / "second.cube"
    first.write_text("old first")
    second.write_text("old second")

    def fail(path):
        pathlib.Path(path).write_text("half")
        raise type(error)(*[a.format(staged=path) if isinstance(a, str) else a
                            for a in error.args])

    outputs = [files.Output("-o", first, lambda path: files.write_text(path, "new")),
               files.Output("--cube", second, fail)]
    with pytest.raises(files.UnwritableOutput) as raised:
        files.write_outputs(outputs)
    assert str(raised.value) == expected.format(target=second)
    assert (first.read_text(), second.read_text()) == ("old first", "old second")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["first.yml", "second.cube"]


def test_an_error_that_is_not_a_write_failure_is_not_called_one(tmp_path):
    def wrong(path):
        raise RuntimeError("Calibration has 0 luma_params; the model needs 4.")

    with pytest.raises(RuntimeError, match="^Calibration has 0 luma_params"):
        files.write_outputs([files.Output("-o", tmp_path / "a.yml", wrong)])
    assert list(tmp_path.iterdir()) == []


def test_an_ocio_folder_made_for_a_failed_transaction_is_removed(tmp_path):
    def fail(path):
        raise OSError(28, "No space left on device")

    outputs = [files.Output("--ocio", tmp_path / "new/deeper/config.ocio", fail,
                            make_folder=True)]
    with pytest.raises(files.UnwritableOutput):
        files.write_outputs(outputs)
    assert list(tmp_path.iterdir()) == []


def test_an_unreadable_photograph_is_unreadable_input(tmp_path, chart_png):
    """Exit 3, not 6. Root reads every file: the command runs without the
    capabilities that let it (util-linux's setpriv)."""
    photo = tmp_path / "secret.png"
    photo.write_bytes(chart_png)
    photo.chmod(0)
    as_a_user = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"] \
        if os.geteuid() == 0 else []
    result = subprocess.run([*as_a_user, sys.executable, "-m", "spectrova", "calibrate",
                             str(photo), "-o", str(tmp_path / "k.yml")],
                            capture_output=True, text=True, check=False, timeout=120)
    assert (result.returncode, result.stderr) == (
        cli.EXIT_UNREADABLE, f"spectrova: error: {photo}: cannot be read (Permission denied)\n")
    assert [p.name for p in tmp_path.iterdir()] == ["secret.png"]


def test_a_batch_never_reads_staged_files(tmp_path, chart_png):
    (tmp_path / "a.png").write_bytes(chart_png)
    (tmp_path / ".spectrova-k2j3-b.png").write_bytes(chart_png[:100])  # a killed run's
    assert batch.photo_files([tmp_path, str(tmp_path / "*.png")]) == [str(tmp_path / "a.png")]
    with pytest.raises(batch.InputError) as raised:
        batch.photo_files([str(tmp_path / ".*.png")])
    assert str(raised.value) == f"{tmp_path / '.*.png'}: matches no file"


def _gone_pid():
    """The id of a process that has ended."""
    ended = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                           capture_output=True, text=True, check=True)
    return int(ended.stdout)


def test_staging_removes_only_the_staged_files_of_runs_that_are_gone(tmp_path):
    old = time.time() - files.STALE_AFTER - 60
    gone, live = _gone_pid(), os.getppid()
    cases = {  # name: (age, removed)
        f".spectrova-{gone}-abcdefgh-a.icc": (old, True),
        f".spectrova-{gone}-abcdefgh-b.icc": (time.time(), False),  # may still be written
        f".spectrova-{live}-abcdefgh-c.icc": (old, False),  # a live run's, however old
        ".spectrova-k2j3abcd-d.icc": (old, False),  # names no process
        "e.icc": (old, False),
    }
    for name, (age, _) in cases.items():
        (tmp_path / name).write_bytes(b"x")
        os.utime(tmp_path / name, (age, age))
    files.write_outputs([files.Output("-o", tmp_path / "f.txt",
                                      lambda path: files.write_text(path, "f"))])
    left = {p.name for p in tmp_path.iterdir()}
    assert left == {name for name, (_, removed) in cases.items() if not removed} | {"f.txt"}


def test_an_output_name_of_the_longest_length_is_staged_beside_it(tmp_path):
    target = tmp_path / ("n" * 251 + ".yml")  # 255 bytes, the longest a name can be
    assert files.write_outputs([files.Output("-o", target,
                                             lambda path: files.write_text(path, "k"))]) == \
        [str(target)]
    assert [p.name for p in tmp_path.iterdir()] == [target.name]
    assert target.read_text() == "k"
