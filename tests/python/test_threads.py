"""The module releases the interpreter lock in its long calls: Python threads
calling detect, solve, infer, create_lut, write_cube, apply_lut and
encode_photo at once get what each gets alone; and what the native parallel
loops give does not depend on their number of threads."""

import io
from concurrent.futures import ThreadPoolExecutor

import cv2
import numpy as np

import _spectrova
from rendering import render_chart
from spectrova import cli


def _calibrate(photo, cube_path):
    patches = _spectrova.detect(photo)
    solver = _spectrova.Solver()
    solver.solve(patches, verbose=False)
    ramp = np.linspace(0.0, 1.0, 3 * 64).reshape(8, 8, 3)
    lut = _spectrova.create_lut(solver, 17)
    _spectrova.write_cube(solver, str(cube_path), 9)
    return ([p.mean for p in patches], solver.infer(ramp), _spectrova.apply_lut(photo[:48, :64], lut),
            cube_path.read_text(), _spectrova.encode_photo(solver, photo, encoding="srgb"))


def test_concurrent_calls_equal_serial_ones(tmp_path):
    photo = render_chart(size=(640, 480))
    serial = _calibrate(photo, tmp_path / "serial.cube")
    assert len(serial[0]) == 24
    with ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(lambda t: _calibrate(photo, tmp_path / f"{t}.cube"), range(4)))
    for means, inferred, looked_up, cube, encoded in outcomes:
        assert means == serial[0]
        assert np.array_equal(inferred, serial[1])
        assert np.array_equal(looked_up, serial[2])
        assert cube == serial[3]
        assert np.array_equal(encoded, serial[4])


def test_native_thread_count_changes_no_result(tmp_path):
    photo = render_chart(size=(640, 480))
    solver = _spectrova.Solver()
    solver.solve(_spectrova.detect(photo), verbose=False, model="root-polynomial")
    wide = photo.astype(np.uint16) * 257
    previous = _spectrova.get_num_threads()
    results = []
    try:
        for threads in (1, 3):
            _spectrova.set_num_threads(threads)
            assert _spectrova.get_num_threads() == threads
            results.append([_spectrova.encode_photo(solver, photo, encoding="rec709"),
                            _spectrova.encode_photo(solver, wide, bit_depth=16, encoding="acescct"),
                            solver.infer_levels(wide)])
    finally:
        _spectrova.set_num_threads(previous)
    for one, three in zip(*results):
        assert np.array_equal(one, three)

    # The command's --jobs sets them for its own run only.
    calibration, source = tmp_path / "camera.yml", tmp_path / "in.png"
    solver.save(str(calibration))
    cv2.imwrite(str(source), photo)
    assert cli.main(["apply", str(calibration), str(source), str(tmp_path / "out.png"),
                     "--jobs", "1"], out=io.StringIO(), err=io.StringIO()) == 0
    assert _spectrova.get_num_threads() == previous


def test_infer_while_another_thread_replaces_the_calibration():
    # Three threads infer on one Solver while a fourth keeps fitting it again,
    # alternating the two models: every result is wholly one calibration's.
    patches = _spectrova.detect(render_chart(size=(640, 480)))
    image = np.linspace(0.0, 1.0, 3 * 4096).reshape(64, 64, 3)
    expected = []
    for model in _spectrova.Solver.model_names():
        alone = _spectrova.Solver()
        alone.solve(patches, verbose=False, model=model)
        expected.append(alone.infer(image))
    shared = _spectrova.Solver()
    shared.solve(patches, verbose=False)
    done = False

    def replace():
        nonlocal done
        for i in range(12):
            shared.solve(patches, verbose=False, model=_spectrova.Solver.model_names()[i % 2])
        done = True

    def infer():
        results = []
        while not done:
            results.append(shared.infer(image))
        return results

    with ThreadPoolExecutor(max_workers=4) as pool:
        readers = [pool.submit(infer) for _ in range(3)]
        pool.submit(replace).result()
        results = [r for reader in readers for r in reader.result()]
    assert results
    for result in results:
        assert np.isfinite(result).all()
        assert any(np.array_equal(result, e) for e in expected)
