"""Raw calibrations inside RawTherapee, scored on colours the chart does not
hold (run by hand, not in CI; needs rawtherapee-cli, and colprof for ArgyllCMS).

usage: raw_developers.py [--cameras N] [--keep DIR] [--dual LIGHT ...]

For each camera of tests/support/spectral.py (the two of colour-science, and the
measured ones when ../shared/data/cameras holds them) under D65 and A:

- two 16-bit DNGs of a Bayer camera: the 24-patch chart (rendered in
  perspective, with noise) and a flat grid of the off-chart reflectances, the
  chart's white first. Each carries ColorMatrix1 as a maker ships it (XYZ to
  camera, least squares on the chart under D65, for D65) and AsShotNeutral (the
  chart white's raw values: the camera's white balance set right);
- spectrova calibrates the chart DNG (--icc, --dcp, --measurements), and
  ArgyllCMS's colprof makes a matrix-shaper profile from the .ti3;
- RawTherapee develops the off-chart DNG with every creative step at its
  default but the input profile, white balance as shot, no tone curve, to a
  16-bit sRGB TIFF: with its own matrix from the DNG, spectrova's ICC,
  spectrova's DCP and ArgyllCMS's profile;
- each patch's middle is read back, decoded to linear sRGB, brought to the
  exposure of the truths by the white patch's Y, and scored by CIEDE2000
  against the reflectance's L*a*b* (D50). Patches any output clips are left
  out of every profile's score.

With --dual LIGHT ..., for each camera and each light between A and D65 (D50,
or a blackbody such as 4000K): the chart DNGs under A and under D65 make a
single-illuminant DCP each and, through --dual-illuminant, the dual DCP of
both; RawTherapee develops the off-chart DNG shot under LIGHT (its own white
balance as shot) with its own matrix and the three DCPs, scored as above.
"""

import argparse
import io
import pathlib
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

import _spectrova
from spectrova import cli

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "python"))
import spectral  # noqa: E402  (imports colour-science, quietly)
import colour  # noqa: E402
from rendering import write_dng  # noqa: E402
# The test's processing: white balance as shot, the profile's own look.
from test_raw_developers import PROCESSING  # noqa: E402

CELL = 24  # pixels per off-chart patch, side
COLUMNS = 20


def xyz_d65(reflectances):
    """XYZ of reflectances under D65, the perfect white at Y = 1."""
    light = spectral._illuminant("D65")
    cmfs = spectral._cmfs()
    return (reflectances * light) @ cmfs / (light @ cmfs[:, 1])


def maker_matrix(camera):
    """ColorMatrix1 as a maker ships it: XYZ (D65) to raw camera RGB, least
    squares on the chart under D65, scaled so D65's white has its largest
    channel at 1."""
    chart = spectral.chart_reflectances()
    raw = spectral.camera_raw(chart, camera, "D65")
    matrix = np.linalg.lstsq(xyz_d65(chart), raw, rcond=None)[0].T
    white = matrix @ xyz_d65(np.ones((1, chart.shape[1])))[0]
    return matrix / white.max()


def grid(values):
    """A 16-bit BGR picture of flat patches, COLUMNS to a row, and the centre
    (x, y) of each."""
    rows = (len(values) + COLUMNS - 1) // COLUMNS
    image = np.zeros((rows * CELL, COLUMNS * CELL, 3))
    centres = []
    for index, rgb in enumerate(values):
        y, x = divmod(index, COLUMNS)
        image[y * CELL:(y + 1) * CELL, x * CELL:(x + 1) * CELL] = rgb[::-1]
        centres.append((x * CELL + CELL // 2, y * CELL + CELL // 2))
    return np.round(np.clip(image, 0, 1) * 65535).astype(np.uint16), centres


def develop(dng, profile, output, folder):
    pp3 = folder / "develop.pp3"
    pp3.write_text(PROCESSING.format(profile=profile))
    subprocess.run(["rawtherapee-cli", "-o", str(output), "-p", str(pp3), "-t", "-Y", "-c",
                    str(dng)], capture_output=True, check=True, timeout=600)
    return cv2.imread(str(output), cv2.IMREAD_UNCHANGED)


def scores(picture, centres, truths):
    """(L*a*b* of each patch, whether it clipped)."""
    half = CELL // 4
    means = np.array([picture[y - half:y + half, x - half:x + half].reshape(-1, 3).mean(axis=0)
                      for x, y in centres])[:, ::-1] / 65535
    clipped = (means >= 0.999).any(axis=1) | (means <= 0.001).any(axis=1)
    linear = colour.cctf_decoding(means, function="sRGB")
    # The white patch (first) at its truth's Y: every profile at one exposure.
    truth_y = colour.Lab_to_XYZ(truths[0])[1]
    linear *= truth_y / (np.array([0.2126, 0.7152, 0.0722]) @ linear[0])
    return _spectrova.linear_srgb_to_lab(linear), clipped


def write_case(camera, illuminant, folder, stem=""):
    """Writes the chart and off-chart DNGs of a camera under an illuminant
    ({stem}chart.dng, {stem}off.dng); returns the off-chart patches' centres
    and their truths."""
    chart = spectral.chart_reflectances()
    _, off = spectral.off_chart_reflectances()
    off = np.vstack([chart[spectral.WHITE:spectral.WHITE + 1], off])
    white = spectral.camera_raw(chart[spectral.WHITE:spectral.WHITE + 1], camera, illuminant)[0]
    scale = 0.9 / white.max()
    chart_raw = np.clip(spectral.camera_raw(chart, camera, illuminant) * scale, 0, 1)
    off_raw = np.clip(spectral.camera_raw(off, camera, illuminant) * scale, 0, 1)
    tags = dict(model=camera, make=camera.split()[0], as_shot_neutral=white / white.max(),
                color_matrix=maker_matrix(camera))
    write_dng(folder / f"{stem}chart.dng",
              spectral.render_chart(chart_raw, noise=1.0, bit_depth=16), **tags)
    picture, centres = grid(off_raw)
    write_dng(folder / f"{stem}off.dng", picture, **tags)
    return centres, spectral.lab_d50(off, illuminant)


def calibrate(*argv):
    out, err = io.StringIO(), io.StringIO()
    if cli.main(["calibrate", *map(str, argv), "--force"], out=out, err=err) != 0:
        raise RuntimeError(err.getvalue())


def score_profiles(profiles, dng, centres, truths, folder):
    """CIEDE2000 of every off-chart patch, by profile, as RawTherapee develops
    dng with each; the patches any profile clips left out of all."""
    developed = {name: scores(develop(dng, profile, folder / "off.tif", folder), centres, truths)
                 for name, profile in profiles.items()}
    keep = ~np.any([clipped for _, clipped in developed.values()], axis=0)
    keep[0] = False  # the white patch sets the exposure
    return {name: np.array([_spectrova.delta_e_2000(a, b)[0]
                            for a, b in zip(lab[keep], truths[keep])])
            for name, (lab, _) in developed.items()}


def run_case(camera, illuminant, folder):
    centres, truths = write_case(camera, illuminant, folder)
    calibrate(folder / "chart.dng", "-o", folder / "c.yml", "--icc", folder / "c.icc", "--dcp",
              folder / "c.dcp", "--measurements", folder / "c.ti3")
    profiles = {"RawTherapee's own (DNG matrix)": "(camera)",
                "spectrova ICC": f"file:{folder / 'c.icc'}",
                "spectrova DCP": f"file:{folder / 'c.dcp'}"}
    if shutil.which("colprof"):
        subprocess.run(["colprof", "-a", "m", "-O", "argyll.icc", "c"], cwd=folder,
                       capture_output=True, check=True)
        profiles["ArgyllCMS colprof matrix-shaper"] = f"file:{folder / 'argyll.icc'}"
    return score_profiles(profiles, folder / "off.dng", centres, truths, folder)


def run_dual_case(camera, light, folder):
    """The camera's DCPs from charts under A, under D65 and under both, scored
    on its off-chart DNG under light."""
    for illuminant in ("A", "D65"):
        write_case(camera, illuminant, folder, f"{illuminant}-")
    centres, truths = write_case(camera, light, folder, "light-")
    calibrate(folder / "A-chart.dng", "-o", folder / "a.yml", "--dcp", folder / "a.dcp")
    calibrate(folder / "D65-chart.dng", "-o", folder / "d65.yml", "--dcp", folder / "d65.dcp")
    calibrate(folder / "D65-chart.dng", "-o", folder / "dual.yml", "--dcp", folder / "dual.dcp",
              "--dual-illuminant", folder / "A-chart.dng")
    profiles = {"RawTherapee's own (DNG matrix)": "(camera)",
                "spectrova DCP from A": f"file:{folder / 'a.dcp'}",
                "spectrova DCP from D65": f"file:{folder / 'd65.dcp'}",
                "spectrova dual DCP (A + D65)": f"file:{folder / 'dual.dcp'}"}
    return score_profiles(profiles, folder / "light-off.dng", centres, truths, folder)


def add_blackbody(name):
    """A light named like 4000K: the blackbody of that temperature, added to
    colour-science's illuminants, where the spectral cases look lights up."""
    if name.endswith("K") and name not in colour.SDS_ILLUMINANTS:
        colour.SDS_ILLUMINANTS[name] = colour.sd_blackbody(float(name[:-1]))


def print_table(title, pooled):
    own = np.mean([d.mean() for d in pooled["RawTherapee's own (DNG matrix)"]])
    print(f"\n{title:<34} {'mean':>6} {'p95':>6} {'x own':>6}")
    for name, cases in pooled.items():
        mean = np.mean([d.mean() for d in cases])
        p95 = np.percentile(np.concatenate(cases), 95)
        print(f"{name:<34} {mean:6.2f} {p95:6.2f} {mean / own:6.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cameras", type=int, default=len(spectral.CAMERAS))
    parser.add_argument("--keep", type=pathlib.Path, help="keep each case's files here")
    parser.add_argument("--dual", nargs="+", metavar="LIGHT",
                        help="score dual-illuminant DCPs (A + D65) at these lights: D50, or a "
                        "blackbody as 4000K")
    args = parser.parse_args()
    for light in args.dual or ():
        add_blackbody(light)
    cases = [(light, run_dual_case) for light in args.dual or ()] or [
        (illuminant, run_case) for illuminant in ("D65", "A")]
    pooled = {}
    for camera in spectral.CAMERAS[:args.cameras]:
        for illuminant, run in cases:
            with tempfile.TemporaryDirectory() as temporary:
                folder = pathlib.Path(temporary)
                if args.keep:
                    folder = args.keep / f"{camera} {illuminant}".replace(" ", "_")
                    folder.mkdir(parents=True, exist_ok=True)
                result = run(camera, illuminant, folder)
            print(f"{camera} {illuminant}: " + "; ".join(
                f"{name} {d.mean():.2f}" for name, d in result.items()), flush=True)
            for name, differences in result.items():
                pooled.setdefault(illuminant if args.dual else "", {}).setdefault(
                    name, []).append(differences)
    for light, table in pooled.items():
        print_table(f"input profile in RawTherapee{f' ({light})' if light else ''}", table)


if __name__ == "__main__":
    main()
