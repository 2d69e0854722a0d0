"""The calibration's forward mapping written with NumPy, as a user would.

usage: infer_numpy.py ROWS COLS RUNS p0 p1 p2 p3 m00 m01 ... m22
Prints the median time of RUNS runs in seconds as its last line.
"""

import sys
import time

import numpy as np


def infer(image, luma, matrix):
    log = np.log(image + 1e-6)
    curved = np.exp(luma[0] + luma[1] * log + luma[2] * log * log + luma[3] * log * log * log)
    return curved @ matrix.T


def main():
    rows, cols, runs = (int(a) for a in sys.argv[1:4])
    values = [float(a) for a in sys.argv[4:17]]
    luma, matrix = values[:4], np.array(values[4:]).reshape(3, 3)
    image = np.random.default_rng(5).random((rows, cols, 3))
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        infer(image, luma, matrix)
        seconds.append(time.perf_counter() - start)
    print(sorted(seconds)[len(seconds) // 2])


if __name__ == "__main__":
    main()
