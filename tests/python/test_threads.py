"""The module releases the interpreter lock in its long calls: Python threads
calling detect, solve, infer, create_lut, write_cube and apply_lut at once get
what each gets alone."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import _spectrova
from rendering import render_chart


def _calibrate(photo, cube_path):
    patches = _spectrova.detect(photo)
    solver = _spectrova.Solver()
    solver.solve(patches, verbose=False)
    ramp = np.linspace(0.0, 1.0, 3 * 64).reshape(8, 8, 3)
    lut = _spectrova.create_lut(solver, 17)
    _spectrova.write_cube(solver, str(cube_path), 9)
    return ([p.mean for p in patches], solver.infer(ramp), _spectrova.apply_lut(photo[:48, :64], lut),
            cube_path.read_text())


def test_concurrent_calls_equal_serial_ones(tmp_path):
    photo = render_chart(size=(640, 480))
    serial = _calibrate(photo, tmp_path / "serial.cube")
    assert len(serial[0]) == 24
    with ThreadPoolExecutor(max_workers=4) as pool:
        outcomes = list(pool.map(lambda t: _calibrate(photo, tmp_path / f"{t}.cube"), range(4)))
    for means, inferred, looked_up, cube in outcomes:
        assert means == serial[0]
        assert np.array_equal(inferred, serial[1])
        assert np.array_equal(looked_up, serial[2])
        assert cube == serial[3]
