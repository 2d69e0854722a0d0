"""spectrova apply -o DIR: many photographs at once, on threads or on Dask; a
photograph that fails does not stop the others."""

import contextlib
import http.server
import io
import os
import signal
import socket
import threading
import time

import cv2
import numpy as np
import pytest
from conftest import DATA

from spectrova import batch, cli

PHOTO = DATA / "photos/chart-hand-held.jpg"


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


@pytest.fixture(scope="module")
def calibration(tmp_path_factory):
    path = tmp_path_factory.mktemp("calibration") / "camera.yml"
    assert run("calibrate", PHOTO, "-o", path)[0] == 0
    return path


@pytest.fixture(scope="module")
def shoot(tmp_path_factory):
    """Four photographs (8-bit JPEG and PNG, 16-bit TIFF, cropped differently)
    and a JPEG cut short, in one folder."""
    folder = tmp_path_factory.mktemp("shoot")
    bgr = cv2.imread(str(PHOTO))
    cv2.imwrite(str(folder / "a.jpg"), bgr[:300])
    cv2.imwrite(str(folder / "b.png"), bgr[100:, 50:])
    cv2.imwrite(str(folder / "c.tif"), bgr[:, :400].astype(np.uint16) * 257)
    cv2.imwrite(str(folder / "d.png"), bgr[::2, ::2])
    whole = (folder / "a.jpg").read_bytes()
    (folder / "broken.jpg").write_bytes(whole[:len(whole) // 2])
    (folder / "notes.txt").write_text("not a photograph")  # a folder's other files stay out
    return folder


GOOD = ("a", "b", "c", "d")


def single_applies(calibration, shoot, folder):
    """Each good photograph applied on its own, the classic way."""
    folder.mkdir()
    expected = {}
    for name in GOOD:
        source = next(shoot.glob(name + ".*"))
        target = folder / f"{name}.png"
        assert run("apply", calibration, source, target)[0] == 0
        expected[name] = cv2.imread(str(target), cv2.IMREAD_UNCHANGED)
    return expected


def test_a_corrupt_photograph_fails_alone(calibration, shoot, tmp_path):
    expected = single_applies(calibration, shoot, tmp_path / "single")
    out_dir = tmp_path / "out"
    code, out, err = run("apply", calibration, shoot, "-o", out_dir, "--jobs", 3)
    assert code == cli.EXIT_BATCH_FAILED
    broken = shoot / "broken.jpg"
    assert err == (f"spectrova: error: {broken}: the JPEG data stops before its end (a damaged "
                   "or truncated file)\n")
    assert out == f"applied 4 of 5 photographs to {out_dir} in " + \
        out.split(" in ")[1].split(" s ")[0] + " s (sRGB - Texture); 1 failed\n"
    # Every good one written, equal to its single apply; nothing of the broken one, no leftovers.
    assert sorted(os.listdir(out_dir)) == [f"{name}.png" for name in GOOD]
    for name in GOOD:
        written = cv2.imread(str(out_dir / f"{name}.png"), cv2.IMREAD_UNCHANGED)
        assert written.dtype == expected[name].dtype
        np.testing.assert_array_equal(written, expected[name])


def test_photographs_beyond_the_pixel_limit_fail_alone(calibration, shoot, tmp_path):
    sizes = {name: cv2.imread(str(next(shoot.glob(name + ".*")))).shape[:2] for name in GOOD}
    limit = sizes["d"][0] * sizes["d"][1]
    code, out, err = run("apply", calibration, *[next(shoot.glob(n + ".*")) for n in GOOD],
                         "-o", tmp_path, "--max-pixels", limit)
    assert code == cli.EXIT_BATCH_FAILED
    assert err.splitlines() == [
        f"spectrova: error: {next(shoot.glob(name + '.*'))}: is {width} x {height} pixels, more "
        f"than the limit of {limit}" for name, (height, width) in sizes.items() if name != "d"]
    assert os.listdir(tmp_path) == ["d.png"]


def test_files_and_globs_in_one_batch_succeed(calibration, shoot, tmp_path):
    code, out, err = run("apply", calibration, shoot / "a.jpg", str(shoot / "[bd].png"),
                         "-o", tmp_path, "--jobs", 1, "--bit-depth", 16, "--format", "tif")
    assert code == cli.EXIT_OK, err
    assert "applied 3 of 3 photographs" in out
    assert out.endswith("(sRGB - Texture, 16-bit); 0 failed\n")
    assert sorted(os.listdir(tmp_path)) == ["a.tif", "b.tif", "d.tif"]
    assert cv2.imread(str(tmp_path / "d.tif"), cv2.IMREAD_UNCHANGED).dtype == np.uint16


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["{shoot}/*.gif"], "{shoot}/*.gif: matches no file"),
        (["{shoot}/a.jpg", "{shoot}/b.png", "--format", "gif"], None),
        (["{shoot}/a.jpg", "{shoot}/sub/a.png"],
         "{shoot}/a.jpg and {shoot}/sub/a.png would both be written to {out}/a.png"),
        (["{shoot}/a.jpg", "--bit-depth", "32", "--format", "png"],
         "--format png: 32-bit float output must be a TIFF or OpenEXR file"),
        (["{shoot}/a.jpg", "--jobs", "0"], "--jobs must be from 1 to 1024, not 0"),
        (["{shoot}/a.jpg", "--max-pixels", "0"], None),
        (["{shoot}/a.jpg", "--max-pixels", "1e9"], None),
    ],
)
def test_a_batch_that_cannot_work_is_refused_before_any_photograph(calibration, shoot,
                                                                   tmp_path, arguments,
                                                                   message):
    names = {"shoot": shoot, "out": tmp_path / "out"}
    argv = [a.format(**names) for a in arguments]
    if message is None:  # argparse's own refusal
        with pytest.raises(SystemExit) as raised:
            run("apply", calibration, *argv, "-o", tmp_path / "out")
        assert raised.value.code == cli.EXIT_USAGE
        return
    code, out, err = run("apply", calibration, *argv, "-o", tmp_path / "out")
    assert (code, out, err) == (cli.EXIT_USAGE, "", f"spectrova: error: {message.format(**names)}\n")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["in.png", "out.png", "more.png"],
         "give one photograph and its output file, or photographs and -o DIR"),
        (["in.png", "out.png", "--dask", "tcp://localhost:1"], "--dask goes with -o DIR"),
    ],
)
def test_the_single_form_keeps_its_two_files(calibration, arguments, message):
    assert run("apply", calibration, *arguments)[0::2] == (cli.EXIT_USAGE,
                                                            f"spectrova: error: {message}\n")


def test_the_dask_path_writes_what_threads_write(calibration, shoot, tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    with distributed.LocalCluster(processes=False, n_workers=1, threads_per_worker=2,
                                  dashboard_address=None) as cluster:
        code, out, err = run("apply", calibration, shoot, "-o", tmp_path / "dask",
                             "--dask", cluster.scheduler_address)
    assert code == cli.EXIT_BATCH_FAILED
    assert "applied 4 of 5 photographs" in out
    assert err.startswith("spectrova: error: ") and "broken.jpg: the JPEG data stops" in err
    assert run("apply", calibration, shoot, "-o", tmp_path / "threads")[0] == \
        cli.EXIT_BATCH_FAILED
    assert sorted(os.listdir(tmp_path / "dask")) == [f"{name}.png" for name in GOOD]
    for name in GOOD:
        np.testing.assert_array_equal(cv2.imread(str(tmp_path / "dask" / f"{name}.png")),
                                      cv2.imread(str(tmp_path / "threads" / f"{name}.png")))


@contextlib.contextmanager
def silent_peer():
    """A loopback port that accepts connections (the kernel completes them
    from the backlog) and never sends a byte."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        yield f"tcp://127.0.0.1:{server.getsockname()[1]}"


@contextlib.contextmanager
def http_peer():
    """A tiny HTTP server on loopback, which answers anything with a 400 page
    (each connection on a thread of its own, which a client that never sends a
    line cannot hold up)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             http.server.BaseHTTPRequestHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"tcp://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


# Dask's own connection timeout bounds the connection but not the handshake
# after it, which a peer that accepts and stays silent holds: 12 s is above
# the timeouts where Dask refused its keep-alive settings before connecting.
@pytest.mark.parametrize("peer, timeout", [(silent_peer, 1), (http_peer, 1), (silent_peer, 12)])
def test_a_peer_that_is_no_dask_scheduler_is_named_within_the_timeout(calibration, shoot,
                                                                      tmp_path, peer, timeout):
    pytest.importorskip("dask.distributed")
    with peer() as address:
        started = time.monotonic()
        code, out, err = run("apply", calibration, shoot / "a.jpg", "-o", tmp_path / "out",
                             "--dask", address, "--dask-timeout", timeout)
        seconds = time.monotonic() - started
    assert code == cli.EXIT_BATCH_FAILED, err
    assert err.startswith(f"spectrova: error: --dask {address}: not a Dask scheduler, or it "
                          f"did not answer within {timeout} s (")
    assert err.count("\n") == 1 and "Traceback" not in err
    assert seconds < timeout + 20  # bounded by the timeout, not by the peer
    assert out == "" and not (tmp_path / "out").exists()


def test_photo_files_expands_folders_and_keeps_order(shoot):
    found = batch.photo_files([shoot / "d.png", shoot, str(shoot / "*.png")])
    assert found == [str(shoot / n) for n in ("d.png", "a.jpg", "b.png", "broken.jpg", "c.tif")]


def test_ctrl_c_stops_a_batch_with_its_summary_and_nothing_partial(calibration, shoot, tmp_path,
                                                                   monkeypatch):
    folder = tmp_path / "many"
    folder.mkdir()
    for index in range(8):
        (folder / f"p{index}.png").write_bytes((shoot / "d.png").read_bytes())
    apply_file = batch.apply_file

    def interrupted_after_the_first(*args):
        outcome = apply_file(*args)
        os.kill(os.getpid(), signal.SIGINT)  # Ctrl-C, delivered to the main thread
        return outcome

    monkeypatch.setattr(batch, "apply_file", interrupted_after_the_first)
    code, out, err = run("apply", calibration, folder, "-o", tmp_path / "out", "--jobs", 1)
    assert code == cli.EXIT_INTERRUPTED == 130, err
    assert "Traceback" not in err
    written = sorted(os.listdir(tmp_path / "out"))
    assert 1 <= len(written) < 8  # the photographs after the interrupt were never started
    assert all(cv2.imread(str(tmp_path / "out" / name)) is not None for name in written)
    assert out.startswith(f"applied {len(written)} of 8 photographs") and \
        out.rstrip().endswith(f"0 failed, {8 - len(written)} not applied (interrupted)")


@pytest.mark.parametrize("error", [MemoryError("no room"), KeyError("tag"), AssertionError()])
def test_any_failure_of_one_photograph_is_reported_and_the_batch_goes_on(
        calibration, shoot, tmp_path, monkeypatch, error):
    read_photo = batch.photos.read_photo

    def failing_on_b(path, **options):
        if os.path.basename(path) == "b.png":
            raise error
        return read_photo(path, **options)

    monkeypatch.setattr(batch.photos, "read_photo", failing_on_b)
    code, out, err = run("apply", calibration, shoot / "a.jpg", shoot / "b.png",
                         shoot / "d.png", "-o", tmp_path / "out", "--format", "jpg")
    assert code == cli.EXIT_BATCH_FAILED
    assert sorted(os.listdir(tmp_path / "out")) == ["a.jpg", "d.jpg"]  # nothing staged left
    text = str(error) or type(error).__name__
    assert err.splitlines()[-1] == f"spectrova: error: {shoot / 'b.png'}: {text}"
    assert "applied 2 of 3 photographs" in out


def test_a_photograph_whose_name_is_not_utf8_is_one_failure(calibration, shoot, tmp_path):
    folder = tmp_path / "names"
    folder.mkdir()
    (folder / "good.png").write_bytes((shoot / "d.png").read_bytes())
    with open(os.fsencode(folder) + b"/a\xffb.png", "wb") as file:
        file.write((shoot / "d.png").read_bytes())
    code, out, err = run("apply", calibration, folder, "-o", tmp_path / "out")
    assert code == cli.EXIT_BATCH_FAILED
    assert err == f"spectrova: error: {folder}/a\\xffb.png: not UTF-8; give a UTF-8 name\n"
    assert os.listdir(tmp_path / "out") == ["good.png"]
    assert out.startswith("applied 1 of 2 photographs")
