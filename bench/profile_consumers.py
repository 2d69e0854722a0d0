"""The ICC profile and the CLF transform in other programs, against
spectrova's own application of the calibration (run by hand, not in CI).

usage: profile_consumers.py [--lut-size N]

The photograph is the real chart photograph of tests/data, calibrated by the
library on itself (root-polynomial and log-cubic), and also its linearised
16-bit version (levels^2.2: what a raw developed linear looks like) calibrated
on itself.

- shaper: the lattice with the lightness shaper (the CLF) and without it (the
  .cube of the same size), both through OpenColorIO's FileTransform, against
  the exact calibration: CIEDE2000 of the scene-linear output over the pixels.
- consumers: each program's 8-bit sRGB rendering of the photograph against
  `encode_photo(..., encoding="srgb")`, CIEDE2000 over the pixels neither side
  clips: LittleCMS through Pillow's ImageCms, LittleCMS's own tificc, ImageMagick
  (`convert -intent relative -profile camera.icc -profile sRGB.icc`), darktable
  (`darktable-cli` on a TIFF that embeds the profile, which darktable's input
  colour profile module takes by default; its output profile is sRGB), OpenColorIO
  with the CLF.
"""

import argparse
import pathlib
import shutil
import subprocess
import tempfile

import colour
import cv2
import numpy as np
import PyOpenColorIO as OCIO
from PIL import Image, ImageCms

import _spectrova
from spectrova.photos import read_photo

PHOTO = pathlib.Path(__file__).resolve().parents[1] / "tests/data/photos/chart-hand-held.jpg"


def lab_of_linear(rgb):
    return colour.XYZ_to_Lab(colour.RGB_to_XYZ(rgb, "sRGB", apply_cctf_decoding=False),
                             colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D65"])


def stats(delta):
    return f"mean {delta.mean():.3f}  p95 {np.percentile(delta, 95):.3f}  max {delta.max():.3f}"


def srgb_difference(expected, got):
    kept = ~(np.any((expected == 0) | (expected == 255), axis=2)
             | np.any((got == 0) | (got == 255), axis=2))
    labs = [colour.XYZ_to_Lab(colour.sRGB_to_XYZ(side[kept] / 255.0)) for side in (expected, got)]
    return colour.delta_E(*labs, method="CIE 2000"), kept.mean()


def through_ocio(path, rgb):
    OCIO.ClearAllCaches()  # the files are rewritten under the same names
    transform = OCIO.FileTransform(src=str(path), interpolation=OCIO.INTERP_LINEAR)
    processor = OCIO.Config.CreateRaw().getProcessor(transform).getDefaultCPUProcessor()
    pixels = np.array(rgb, dtype=np.float32, order="C")  # a copy: applied in place
    processor.applyRGB(pixels)
    return pixels


def calibrated(rgb, model):
    solver = _spectrova.Solver()
    solver.solve(_spectrova.detect(np.ascontiguousarray(rgb[:, :, ::-1]), 1.0), verbose=False,
                 model=model)
    return solver


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lut-size", type=int, default=33)
    args = parser.parse_args()
    n = args.lut_size
    jpeg = np.ascontiguousarray(read_photo(PHOTO).pixels[:, :, ::-1])
    linear16 = np.round(65535 * (jpeg / 255.0) ** 2.2).astype(np.uint16)
    work = pathlib.Path(tempfile.mkdtemp())
    srgb_icc = work / "sRGB.icc"
    srgb_icc.write_bytes(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())

    print(f"lattice {n} points per axis; photograph {jpeg.shape[1]}x{jpeg.shape[0]}")
    print("\n== shaper: lattice against the exact calibration, CIEDE2000 of scene-linear output")
    for name, rgb, peak in (("8-bit JPEG", jpeg, 255), ("linearised 16-bit", linear16, 65535)):
        for model in ("root-polynomial", "log-cubic"):
            solver = calibrated(rgb, model)
            camera = rgb / np.float32(peak)
            exact = solver.infer(camera.astype(np.float64))
            _spectrova.write_cube(solver, str(work / "c.cube"), n)
            _spectrova.write_clf(solver, str(work / "c.clf"), n)
            for label, path in (("even (cube)", "c.cube"), ("shaped (clf)", "c.clf")):
                looked = through_ocio(work / path, camera).astype(np.float64)
                delta = colour.delta_E(lab_of_linear(exact), lab_of_linear(looked),
                                       method="CIE 2000")
                print(f"{name:18s} {model:16s} {label:13s} {stats(delta)}")

    print("\n== consumers: 8-bit sRGB against encode_photo, CIEDE2000 over unclipped pixels")
    for model in ("root-polynomial", "log-cubic"):
        solver = calibrated(jpeg, model)
        expected = _spectrova.encode_photo(solver, jpeg, encoding="srgb")
        results = {}
        for version in (4, 2):
            icc = work / f"camera-v{version}.icc"
            _spectrova.write_icc(solver, str(icc), version=version, lut_size=n)
            transform = ImageCms.buildTransform(
                ImageCms.getOpenProfile(str(icc)), ImageCms.getOpenProfile(str(srgb_icc)), "RGB",
                "RGB", renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
            results[f"Pillow ImageCms, ICC v{version}"] = np.asarray(
                ImageCms.applyTransform(Image.fromarray(jpeg), transform))
            source = work / "photo.tif"
            cv2.imwrite(str(source), jpeg[:, :, ::-1])
            if shutil.which("tificc"):
                subprocess.run(["tificc", "-t1", "-i", str(icc), "-o", str(srgb_icc),
                                str(source), str(work / "tificc.tif")], check=True,
                               stderr=subprocess.DEVNULL)
                results[f"tificc, ICC v{version}"] = cv2.imread(str(work / "tificc.tif"))[:, :, ::-1]
            if shutil.which("convert"):
                subprocess.run(["convert", str(source), "-intent", "relative", "-profile", str(icc),
                                "-profile", str(srgb_icc), str(work / "magick.png")], check=True)
                results[f"ImageMagick, ICC v{version}"] = cv2.imread(
                    str(work / "magick.png"))[:, :, ::-1]
            if shutil.which("convert") and shutil.which("darktable-cli"):
                tagged = work / "tagged.tif"
                subprocess.run(["convert", str(source), "-profile", str(icc), str(tagged)],
                               check=True)
                (work / "darktable.png").unlink(missing_ok=True)
                subprocess.run(["darktable-cli", str(tagged), str(work / "darktable.png"), "--core",
                                "--configdir", str(work / "darktable")], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                results[f"darktable, ICC v{version}"] = cv2.imread(
                    str(work / "darktable.png"))[:, :, ::-1]
        _spectrova.write_clf(solver, str(work / "srgb.clf"), n, encoding="srgb")
        looked = through_ocio(work / "srgb.clf", jpeg / np.float32(255))
        results["OpenColorIO, CLF"] = np.round(np.clip(looked, 0, 1) * 255).astype(np.uint8)
        for label, got in results.items():
            delta, kept = srgb_difference(expected, got)
            print(f"{model:16s} {label:28s} {stats(delta)}  ({kept:.0%} of pixels)")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
