"""The spectrova command: calibrate a camera from chart photographs, and apply
a calibration to a photograph."""

import argparse
import contextlib
import math
import os
import pathlib
import signal
import sys
import textwrap
import threading
import time
import types
import warnings

import _spectrova
from spectrova import batch, photos
from spectrova.application import (BIT_DEPTHS, DEFAULT_ENCODING, ENCODINGS, apply_calibration,
                                   encoding_name, exposure_scale, picture_depths,
                                   profile_description)
from spectrova.files import (ConflictingOutputs, Output, UnwritableOutput, check_outputs,
                             check_picture, file_kind, is_utf8, shown, write_outputs,
                             write_picture, write_text)
from spectrova.launch import VERSION


EXIT_OK = 0
EXIT_FAILED = 1  # the work itself failed (for example no patch left to fit)
EXIT_USAGE = 2  # the command line is wrong
EXIT_UNREADABLE = 3  # an input file is missing or cannot be read
EXIT_NO_CHART = 4  # a photograph shows no chart the detector finds
EXIT_EXPOSURES = 5  # --exposure does not give one value per photograph
EXIT_UNWRITABLE = 6  # an output file cannot be written
EXIT_UNTRUSTWORTHY = 7  # the calibration is not trustworthy (written anyway with --force)
EXIT_BATCH_FAILED = 8  # apply -o DIR: some photographs failed (the others are written)
EXIT_INTERRUPTED = 130  # stopped by Ctrl-C (SIGINT), as shells report 128 + 2

PHOTO_FORMATS = textwrap.fill(
    "photographs: 8- or 16-bit PNG, TIFF or JPEG (alpha is ignored, greyscale and CMYK are "
    f"refused), OpenEXR ({photos.EXR_DEVELOPMENT}), or camera raw (DNG and the makers' "
    "formats, by extension or DNG tag), developed through "
    f"rawpy: {photos.RAW_DEVELOPMENT}.", width=78)

EPILOG = """exit codes: 0 done, 1 failed, 2 usage (an option's value out of range,
an output named twice or naming an input), 3 input missing or unreadable,
4 no chart found, 5 --exposure count does not match the photographs,
6 output cannot be written (it exists and is not a regular file, its folder
is missing, the disk is full, the write failed or came up short), 7
calibration not trustworthy (a quality check failed; --force writes it
anyway), 8 apply -o DIR: some photographs failed (each is named at the end;
the others are written), or the --dask scheduler did not answer, 130
interrupted (Ctrl-C: a batch finishes the photographs being applied, writes
no other and prints its summary; nothing is left half-written). Every
argument and output is checked before any photograph is read. The outputs
are written beside their targets and replace them together once all are
complete: on any failure every old file stays (a batch writes every
photograph that succeeds)."""

# Largest points per axis: write_cube's own limit, and the largest 3D LUT
# that OpenColorIO reads (a --ocio config's camera.cube).
MAX_CUBE_SIZE = 1290
MAX_OCIO_LUT_SIZE = 129
# An ICC profile stores its lattice's points per axis in one byte.
MAX_ICC_LUT_SIZE = 255
# The writers hold a whole lattice in memory, three float32 values a point.
LATTICE_POINT_BYTES = 12
DASK_TIMEOUT = 30.0  # seconds
# What a calibration file is named: the formats Solver.save writes by extension.
CALIBRATION_SUFFIXES = (".yml", ".yaml", ".xml", ".json")
CALIBRATION_NAMES = ", ".join(CALIBRATION_SUFFIXES) + ", optionally .gz"
# What profiles are named when neither --title nor the photographs name the camera.
DEFAULT_TITLE = "spectrova"

CALIBRATE_EPILOG = """what goes in: photographs of the 24-patch chart (or with --chart 140 and
--reference the 140-patch one) as the camera encoded them (its own RGB, with no
colour correction applied afterwards). What comes
out: a calibration that maps that camera's RGB to
scene-linear sRGB (D65 white), scaled so that the chart's white patch at the
reference exposure comes out at its reference brightness. The reference
exposure is the mean of the fitted patches' --exposure values; a photograph
taken at exposure E is predicted after scaling by reference / E, so several
exposures of one chart cover more of the camera's range in one fit.

the table: dE00 is the CIEDE2000 between the calibrated colour and the
chart's reference as fitted, LOO the same for a fit made without that chart
position (leave-one-out: the error to expect on colours the fit did not see;
the summary's headline). A patch with one channel crushed to black in its
pixels is fitted with that channel a bound; it is named under the table, and
the summaries leave it out. One with a channel clipped white is named there
and left out of the fit. normal says whether the patch's pixels pass the
normality tests (a uniform, unclipped patch); rel is the reliability weight in
[0, 1] with which the patch entered the fit.

"""


class CommandError(Exception):
    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def check_names(named):
    """Refuses, before any work, a name or text that is not UTF-8 (which the
    library's files and formats hold): named is (option, value or list of
    values, exit code) for each; option None for a positional argument."""
    for option, values, code in named:
        for value in [values] if isinstance(values, str) else values or ():
            if not is_utf8(value):
                label = f"{option} {shown(value)}" if option else shown(value)
                what = "text" if code == EXIT_USAGE else "name"
                raise CommandError(f"{label}: not UTF-8; give a UTF-8 {what}", code)


def positive_value(text):
    """A finite positive number (--exposure, --cube-domain, --dask-timeout)."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a finite positive number, not {text!r}")
    return value


def positive_integer(text):
    """A whole number above 0 (--max-pixels)."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be a whole number above 0, not {text!r}")
    return value


def encoding(text):
    """An output encoding by any of its names, as its canonical name (--cube-encoding,
    --encoding)."""
    try:
        return encoding_name(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


# The encodings as the options' help lists them, the library's names and aliases.
ENCODING_NAMES = "; ".join(f"{name} (or {', '.join(aliases)})"
                           for name, aliases in ENCODINGS.items())


def build_parser():
    parser = argparse.ArgumentParser(
        prog="spectrova",
        description="Camera colour calibration from photographs of a 24-patch chart.",
        epilog=EPILOG,
    )
    parser.add_argument("--version", action="version", version=VERSION)
    commands = parser.add_subparsers(dest="command", required=True)

    calibrate = commands.add_parser(
        "calibrate",
        help="fit a calibration to one or more photographs of the chart",
        description="Fit a calibration to photographs of the same chart. Several photographs\n"
        "are several exposures, fitted together.",
        epilog=CALIBRATE_EPILOG + PHOTO_FORMATS + "\n\n" + EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    calibrate.add_argument("photos", nargs="+", metavar="PHOTO")
    calibrate.add_argument("--exposure", type=positive_value, nargs="+", metavar="E",
                           help="relative exposure of each photograph, in order: time x ISO / "
                           "f-number squared or any quantity proportional to it (default 1 "
                           "each)")
    calibrate.add_argument("--model", choices=_spectrova.Solver.model_names(),
                           default=_spectrova.CALIBRATE_MODEL,
                           help="camera model to fit (default %(default)s: a monotone two-power "
                           "tone curve and a root-polynomial matrix, fitted in CIELAB; "
                           "log-cubic is the library's original model)")
    calibrate.add_argument("--linear", action="store_true",
                           help="the photographs' values are linear (developed without a tone "
                           "curve): fit the root-polynomial matrix on them as they are; camera "
                           "raw files are taken as linear without it")
    calibrate.add_argument("--chart", type=int, choices=(24, 140), default=24,
                           help="the chart photographed: the 24-patch ColorChecker (default) or "
                           "the 140-patch ColorChecker SG, which needs --reference")
    calibrate.add_argument("--reference", metavar="FILE",
                           help="the chart's measured colours, a CGATS/IT8 file of L*a*b* (D50) "
                           "or XYZ by SAMPLE_ID (A1..D6, or A1..N10 for the 140-patch chart), in "
                           "place of the built-in references of the 24-patch chart")
    calibrate.add_argument("--white-balance", choices=_spectrova.WHITE_BALANCE_RULES,
                           default=photos.AS_SHOT,
                           help="how raw files are white-balanced before the fit, as raw "
                           "developers do before their input profile: by each file's as-shot "
                           "multipliers (default), or by those that make the chart's neutral "
                           "patches neutral, which apply then uses for every raw file; other "
                           "photographs are fitted as encoded")
    calibrate.add_argument("--filter-normal", action="store_true",
                           help="fit only the patches that pass the normality tests")
    calibrate.add_argument("-o", "--output", default="calibration.yml",
                           help=f"calibration file ({CALIBRATION_NAMES}); default "
                           "%(default)s")
    calibrate.add_argument("--cube", metavar="FILE", help="also write a .cube 3D LUT")
    calibrate.add_argument("--lut-size", type=int, default=33, metavar="N",
                           help="points per axis of the cube (default %(default)s; 2 to "
                           f"{MAX_CUBE_SIZE}, to {MAX_ICC_LUT_SIZE} with --icc, to "
                           f"{MAX_OCIO_LUT_SIZE} with --ocio; a lattice of N^3 points takes "
                           f"{LATTICE_POINT_BYTES} N^3 bytes of memory, refused beyond the "
                           "machine's)")
    calibrate.add_argument("--title",
                           help="TITLE of the cube, description of --icc, ProfileName of "
                           "--dcp, name of --clf and of the --ocio config (UTF-8, at most 1024 "
                           "characters, no double quote and no control character); default the "
                           "camera's make and model from the first photograph's EXIF or raw "
                           f"file, else {DEFAULT_TITLE}")
    calibrate.add_argument("--copyright", default="", metavar="TEXT",
                           help="copyright of --icc, --dcp and the --ocio config (no line break)")
    calibrate.add_argument("--cube-encoding", type=encoding, default=next(iter(ENCODINGS)),
                           metavar="NAME",
                           help="what the cube's entries hold (default %(default)s: the "
                           "calibration's scene-linear sRGB, unclipped); the others through "
                           f"OpenColorIO; case is ignored: {ENCODING_NAMES}")
    calibrate.add_argument("--cube-domain", type=positive_value, default=1.0, metavar="MAX",
                           help="the cube's input domain is [0, MAX] (default %(default)s); "
                           "above 1 it keeps camera values brighter than the chart's white")
    calibrate.add_argument("--ocio", metavar="DIR",
                           help="also write an OpenColorIO config (DIR/config.ocio and its LUT "
                           "DIR/camera.cube, --lut-size points per axis, in --cube-encoding "
                           "over --cube-domain; 129 is apply's own lattice) with the camera "
                           "as the input colour space 'camera'")
    calibrate.add_argument("--icc", metavar="FILE.icc",
                           help="also write an ICC input profile (camera RGB to CIE L*a*b* D50, "
                           "--lut-size points per axis, at most 255, over --cube-domain; "
                           "description --title) for raw developers, editors and other "
                           "colour-managed programs")
    calibrate.add_argument("--icc-version", type=int, choices=(2, 4), default=4,
                           help="ICC version of --icc (default %(default)s; 2 for older programs)")
    calibrate.add_argument("--clf", metavar="FILE.clf",
                           help="also write a Common LUT Format transform (a 1D shaper, a 3D LUT "
                           "of --lut-size points per axis, then --cube-encoding, over "
                           "--cube-domain; name --title) for OpenColorIO and ACES pipelines")
    calibrate.add_argument("--dcp", metavar="FILE.dcp",
                           help="also write a DNG camera profile for Adobe's raw converters and "
                           "RawTherapee (raw photographs only): ForwardMatrix1, ColorMatrix1 for "
                           "the standard illuminant nearest the chart light's temperature, the "
                           "rest as a hue-saturation map, no tone curve; named --title, "
                           "copyright --copyright")
    calibrate.add_argument("--camera-model", metavar="NAME",
                           help="UniqueCameraModel of --dcp, which raw converters match against "
                           "the raw file's (default: the photographs' make and model)")
    calibrate.add_argument("--dual-illuminant", metavar="PHOTO",
                           help="with --dcp: the chart photographed by the same camera under a "
                           "second light (a raw file, for example under tungsten when the "
                           "photographs are in daylight), fitted by its own white balance: the "
                           "profile holds a calibration for each light, the lower colour "
                           "temperature first, and the raw converter interpolates between them "
                           "by each shot's white balance. The lights must be nearest different "
                           "standard illuminants (A, D50, D55, D65, D75). -o and the other "
                           "outputs hold the photographs' calibration")
    calibrate.add_argument("--measurements", metavar="FILE.ti3",
                           help="also write the fitted patches as an ArgyllCMS .ti3 (CGATS) "
                           "file: device RGB as fitted (white-balanced for raw files) on "
                           "0..100 and reference L*a*b* (D50), for colprof and other profilers")
    calibrate.add_argument("--report", metavar="FILE.png",
                           help="also write a report picture of the chart and its colours")
    calibrate.add_argument("-v", "--verbose", action="store_true",
                           help="show the solver's report instead of writing it to a log "
                           "beside the calibration")
    calibrate.add_argument("--force", action="store_true",
                           help="write the calibration even when a quality check fails "
                           "(the warnings are still printed)")

    apply = commands.add_parser(
        "apply",
        help="apply a calibration to photographs",
        usage="%(prog)s [options] CALIBRATION INPUT OUTPUT\n"
        "       %(prog)s [options] CALIBRATION INPUT... -o DIR",
        description="Apply a calibration to a photograph and write PNG, TIFF, OpenEXR or "
        "JPEG, or to many "
        "photographs (files, folders, glob patterns) in parallel with -o DIR. Every "
        "photograph is evaluated exactly (the tone curve tabulated per level, the rest per "
        "pixel); 16-bit and raw ones never pass through 8 bits.",
        epilog=PHOTO_FORMATS + "\n\n" + EPILOG,
    )
    apply.add_argument("calibration")
    apply.add_argument("inputs", nargs="+", metavar="INPUT",
                       help="the photograph and its output file (PNG, TIFF, OpenEXR or "
                       "JPEG); with -o, "
                       "photographs, folders of them or glob patterns")
    apply.add_argument("-o", "--output-dir", metavar="DIR",
                       help="apply to every INPUT, writing DIR/<name>.png (or .tif); a "
                       "photograph that fails is reported at the end and the others are "
                       "written (exit code 8 if any failed)")
    apply.add_argument("--format", choices=("png", "tif", "exr", "jpg"),
                       help="with -o: the output format (default png; tif for 32 bits)")
    apply.add_argument("--jobs", type=int, default=os.cpu_count(), metavar="N",
                       help="threads (default %(default)s, the number of processors): with "
                       "-o, photographs applied at once; for one photograph, strips of it")
    apply.add_argument("--dask", metavar="ADDRESS",
                       help="with -o: apply on the Dask cluster whose scheduler is at "
                       "ADDRESS (needs spectrova[dask]; its workers must see the "
                       "calibration, the photographs and DIR at the same paths)")
    apply.add_argument("--dask-timeout", type=positive_value, default=DASK_TIMEOUT,
                       metavar="SECONDS",
                       help="with --dask: how long to wait for the scheduler to connect and "
                       "to answer each request (default %(default)g)")
    apply.add_argument("--encoding", type=encoding, default=DEFAULT_ENCODING, metavar="NAME",
                       help="encoding of the output (default %(default)s), case ignored: "
                       f"{ENCODING_NAMES}")
    apply.add_argument("--bit-depth", type=int, choices=BIT_DEPTHS,
                       help="bits per channel of the output: 8 or 16 (integers, clipped to "
                       "[0, 1]) or 32 (float TIFF, unclipped); default the photograph's, "
                       "16 for raw")
    apply.add_argument("--exposure", type=positive_value, metavar="E",
                       help="exposure at which the photograph was taken, on the scale of the "
                       "calibration's --exposure values; the output is scaled by "
                       "reference / E (default: the calibration's reference exposure)")
    for command in (calibrate, apply):
        command.add_argument("--max-pixels", type=positive_integer, metavar="N",
                             default=_spectrova.DEFAULT_MAX_PIXELS,
                             help="refuse a photograph whose header says it has more than N "
                             "pixels (width x height), before any is decoded (default "
                             f"{_spectrova.DEFAULT_MAX_PIXELS:,})")
    return parser


def open_photo(path, **options):
    """The photograph at path (read_photo's options), or the command's
    unreadable-input error."""
    try:
        return photos.read_photo(path, **options)
    except photos.UnreadablePhoto as error:
        raise CommandError(str(error), EXIT_UNREADABLE) from error


def read_photo(path):
    """The pixels of the photograph at path, 8- or 16-bit BGR, as detect takes them."""
    return open_photo(path).pixels


def solver_log_path(calibration):
    """The solver's log beside the calibration: camera.yml gives camera.solver.log,
    cam.v1.yml.gz gives cam.v1.solver.log."""
    path = pathlib.Path(calibration)
    name = path.name.removesuffix(".gz")
    stem = name.rsplit(".", 1)[0] if "." in name.lstrip(".") else name
    return path.with_name(stem + ".solver.log")


def check_domain(args, solver=None):
    """Refuses a --cube-domain that the LUT files cannot hold (beyond float32),
    or, given the fitted solver, over which the calibration is not finite."""
    if args.cube or args.icc or args.clf or args.ocio:
        try:
            _spectrova.check_lut_domain(solver, encoding=args.cube_encoding,
                                        domain_max=args.cube_domain)
        except ValueError as error:
            raise CommandError(f"--cube-domain {args.cube_domain:g}: {error}",
                               EXIT_USAGE) from error


def is_calibration_name(path):
    """Whether path names a calibration file by its extension."""
    return os.fspath(path).lower().removesuffix(".gz").endswith(CALIBRATION_SUFFIXES)


def check_options(args):
    """Refuses calibrate's option values that cannot work, naming the option."""
    if args.title is not None:
        try:
            _spectrova.check_title(args.title, "--title")
        except ValueError as error:
            raise CommandError(str(error), EXIT_USAGE) from error
    if any(mark in args.copyright for mark in "\r\n"):
        raise CommandError("--copyright must not contain a line break", EXIT_USAGE)
    check_domain(args)
    if args.dual_illuminant and not args.dcp:
        raise CommandError("--dual-illuminant goes with --dcp", EXIT_USAGE)
    limits = [(MAX_CUBE_SIZE, "--cube")] if args.cube else []
    limits += [(MAX_CUBE_SIZE, "--clf")] if args.clf else []
    limits += [(MAX_ICC_LUT_SIZE, "--icc")] if args.icc else []
    limits += [(MAX_OCIO_LUT_SIZE, "--ocio")] if args.ocio else []
    for largest, option in limits:
        if not 2 <= args.lut_size <= largest:
            raise CommandError(f"--lut-size must be from 2 to {largest} with {option}, not "
                               f"{args.lut_size}", EXIT_USAGE)
    if limits:
        check_lattice_memory(args.lut_size)
    if args.report:
        from spectrova.report import ENCODING as REPORT_ENCODING

        try:
            check_picture(args.report, encoding=REPORT_ENCODING, bit_depth=8)
        except ValueError as error:
            raise CommandError(f"--report {args.report}: not a kind of picture that can be "
                               "written; name it .png, .jpg or .tif", EXIT_USAGE) from error


def memory_bytes():
    """The physical memory of this machine."""
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


def check_lattice_memory(lut_size):
    """Refuses a lattice of lut_size points per axis larger than this
    machine's memory, which every LUT writer holds whole."""
    memory = memory_bytes()
    if lut_size ** 3 * LATTICE_POINT_BYTES > memory:
        largest = int(round((memory / LATTICE_POINT_BYTES) ** (1 / 3)))
        while largest ** 3 * LATTICE_POINT_BYTES > memory:
            largest -= 1
        raise CommandError(
            f"--lut-size {lut_size} needs {lut_size ** 3 * LATTICE_POINT_BYTES / 2**30:.1f} GiB "
            f"for its lattice, more than this machine's {memory / 2**30:.1f} GiB of memory; "
            f"at most {largest} here", EXIT_USAGE)


def calibrate_outputs(args, made=None):
    """Every file calibrate writes, in the order written: checked before any
    work (made None), then written from what the fit made."""
    from spectrova.ocio import config_outputs

    solver = made and made.solver
    outputs = []
    if not args.verbose:
        outputs.append(Output("the solver log", solver_log_path(args.output),
                              lambda path: write_text(path, solver.get_fit_report() + "\n")))
    outputs.append(Output("-o", args.output, lambda path: solver.save(path)))
    if args.cube:
        outputs.append(Output("--cube", args.cube, lambda path: _spectrova.write_cube(
            solver, path, args.lut_size, args.title, encoding=args.cube_encoding,
            domain_max=args.cube_domain)))
    if args.icc:
        outputs.append(Output("--icc", args.icc, lambda path: _spectrova.write_icc(
            solver, path, version=args.icc_version,
            description=profile_description(solver, args.title), copyright=args.copyright,
            lut_size=args.lut_size, domain_max=args.cube_domain)))
    if args.clf:
        outputs.append(Output("--clf", args.clf, lambda path: _spectrova.write_clf(
            solver, path, args.lut_size, args.title, encoding=args.cube_encoding,
            domain_max=args.cube_domain)))
    if args.ocio:
        outputs += config_outputs(args.ocio, solver, lut_size=args.lut_size, title=args.title,
                                  encoding=args.cube_encoding, domain_max=args.cube_domain,
                                  copyright=args.copyright)
    if args.dcp:
        outputs.append(Output("--dcp", args.dcp, lambda path: _spectrova.write_dcp(
            solver, path, unique_camera_model=made.camera_model, profile_name=args.title,
            copyright=args.copyright,
            # Without the chart light's temperature, the library's default light.
            **({"white_cct": made.white_cct} if made.white_cct else {}),
            second_light=made.second_light)))
    if args.measurements:
        outputs.append(Output("--measurements", args.measurements, lambda path: (
            _spectrova.write_ti3(path, made.measurements(), description=args.title))))
    if args.report:
        from spectrova.report import ENCODING as REPORT_ENCODING

        outputs.append(Output("--report", args.report, lambda path: write_picture(
            path, made.report(), encoding=REPORT_ENCODING, bit_depth=8, channels="bgr")))
    return outputs


def check_arguments(args):
    """Refuses a command line that cannot work, before any photograph is read."""
    photographs = args.photos + ([args.dual_illuminant] if args.dual_illuminant else [])
    for path in photographs:
        if os.path.isdir(path):
            raise CommandError(f"{path}: is a folder, not a photograph", EXIT_UNREADABLE)
    check_options(args)
    check_outputs(calibrate_outputs(args),
                  inputs=photographs + ([args.reference] if args.reference else []))
    if not is_calibration_name(args.output):
        raise CommandError(f"-o {args.output}: a calibration file is named {CALIBRATION_NAMES}",
                           EXIT_USAGE)


def read_references(args):
    """The chart's references: from --reference, or the 24-patch chart's built-in ones."""
    if args.reference is None:
        if args.chart == 140:
            raise CommandError("--chart 140 needs --reference FILE: the 140-patch chart has no "
                               "built-in references", EXIT_USAGE)
        return _spectrova.default_reference_lab()
    try:
        return _spectrova.read_reference(args.reference, chart=args.chart)
    except (RuntimeError, ValueError) as error:
        raise CommandError(f"--reference {error}", EXIT_UNREADABLE) from error


# What only calibrate needs (the fit over photographs, the report, the OpenColorIO
# config) is imported inside the functions that use it, and the report only with
# --report: apply, run once per photograph by scripts, never loads them.


def _summary_row(label, summary):
    if summary is None:
        return ""
    return (f"{label:<22} {summary.count:>7} {summary.mean:6.2f} {summary.median:6.2f} "
            f"{summary.p90:6.2f} {summary.max:6.2f}")


def _censored_text(censored):
    """Which channels of a record are censored, and how: "blue crushed (a bound)"."""
    how = {1: "clipped", -1: "crushed"}
    named = [f"{name} {how[c]}" for name, c in zip(("red", "green", "blue"), censored) if c]
    return " and ".join(named) + " (a bound)"


def print_results(made, photos, exposures, model, out):
    """The library's per-patch results and summaries of a calibration, as a table."""
    header = (f"{'pos':>3}  {'reference L*a*b*':>22}  {'measured RGB':>20}  "
              f"{'calibrated L*a*b*':>22}  {'dE00':>5} {'LOO':>5} {'dL':>6} {'dC':>6} "
              f"{'dH':>6}  {'normal':>6} {'rel':>5} {'pixels':>7}")
    for photo, path in enumerate(photos):
        rows = [r for r in made.results if r.photo == photo]
        print(f"\nphoto {photo + 1}: {path} (exposure {exposures[photo]:g}, {len(rows)} patches)",
              file=out)
        found = made.photographs[photo]
        for missing, reason in zip(found.missing, found.reasons):
            print(f"  position {missing.chart_index + 1} not measured: {reason}", file=out)
        print(header, file=out)
        for r in rows:
            lab = " ".join(f"{v:7.2f}" for v in r.reference_lab)
            rgb = " ".join(f"{v:6.4f}" for v in r.measured_rgb)
            calibrated = " ".join(f"{v:7.2f}" for v in r.calibrated_lab)
            parts = " ".join(f"{v:+6.2f}" for v in r.delta_parts)
            loo = "-" if r.loo_delta_e is None else f"{r.loo_delta_e:5.2f}"
            verdict = "pass" if r.passes_normality else "fail"
            print(f"{r.position:>3}  {lab}  {rgb}  {calibrated}  {r.delta_e:5.2f} {loo:>5} "
                  f"{parts}  {verdict:>6} {r.reliability:5.2f} {r.pixel_count:>7}", file=out)
        for r in rows:
            if any(r.censored):
                print(f"  position {r.position}: {_censored_text(r.censored)}; its input is "
                      "partly unknown and the summaries leave it out", file=out)
        for record in found.records:
            if any(c > 0 for c in record.censored):
                print(f"  position {record.chart_index + 1}: {_censored_text(record.censored)}; "
                      "left out of the fit: near the clip its other channels are rolled off "
                      "too", file=out)
    print(f"\n{'dE2000':<22} {'patches':>7} {'mean':>6} {'median':>6} {'p90':>6} {'max':>6}",
          file=out)
    if made.leave_one_out is not None:
        print(_summary_row("leave-one-out all", made.leave_one_out), file=out)
        print(_summary_row("leave-one-out neutral", made.leave_one_out_neutral), file=out)
    else:
        print(f"{'leave-one-out':<22} none: {made.positions} chart positions, "
              f"{_spectrova.minimum_leave_one_out_positions(model)} or more are needed", file=out)
    for label, summary in (("as fitted all", made.fitted),
                           ("as fitted neutral", made.fitted_neutral)):
        row = _summary_row(label, summary)
        if row:
            print(row, file=out)


def finding_text(finding, photos):
    """A finding as the command prints it: the photograph it names, or all of
    them for one about the calibration as a whole, then the reason."""
    return f"{finding.photo or ', '.join(photos)}: {finding.reason}"


def calibrate(args, out, err):
    from spectrova.calibration import calibrate as calibrate_photos
    from spectrova.calibration import chart_light_cct, fitted_measurements, read_chart_photos

    check_names([(None, args.photos, EXIT_UNREADABLE),
                  ("--reference", args.reference, EXIT_UNREADABLE),
                  ("--dual-illuminant", args.dual_illuminant, EXIT_UNREADABLE),
                  ("--title", args.title, EXIT_USAGE)] +
                 [(option, getattr(args, key), EXIT_UNWRITABLE) for option, key in (
                     ("-o", "output"), ("--cube", "cube"), ("--icc", "icc"), ("--clf", "clf"),
                     ("--ocio", "ocio"), ("--dcp", "dcp"), ("--measurements", "measurements"),
                     ("--report", "report"))])
    exposures = args.exposure or [1.0] * len(args.photos)
    if len(exposures) != len(args.photos):
        raise CommandError(f"--exposure gives {len(exposures)} values for {len(args.photos)} "
                           "photographs", EXIT_EXPOSURES)
    check_arguments(args)
    references = read_references(args)

    try:
        opened = read_chart_photos(args.photos, white_balance=args.white_balance,
                                   chart=args.chart, references=references,
                                   max_pixels=args.max_pixels)
        # The second light's chart, balanced by its own white balance.
        second_opened = None if args.dual_illuminant is None else read_chart_photos(
            [args.dual_illuminant], white_balance=args.white_balance, chart=args.chart,
            references=references, max_pixels=args.max_pixels)[0]
    except _spectrova.ChartNotFound as error:
        raise CommandError(str(error), EXIT_NO_CHART) from error

    if args.title is None:
        args.title = photos.camera_name(opened[0]) or DEFAULT_TITLE
        try:
            _spectrova.check_title(args.title)
        except ValueError:
            args.title = DEFAULT_TITLE  # a name no profile can carry
    camera_model = None
    if args.dcp:
        if any(photo.white_balance is None for photo in opened):
            raise CommandError("--dcp needs camera raw photographs", EXIT_USAGE)
        camera_model = args.camera_model or photos.camera_name(opened[0])
        if not camera_model:
            raise CommandError("--dcp needs the camera's model, which the photographs do not "
                               "name: give --camera-model", EXIT_USAGE)
    if second_opened is not None:
        check_second_light(args.dual_illuminant, second_opened, opened[0])

    def detecting(index):
        height, width = opened[index].pixels.shape[:2]
        print(f"[{index + 1}/{len(opened)}] detecting the chart in {args.photos[index]} "
              f"({width}x{height})", file=err, flush=True)

    try:
        made = calibrate_photos(opened, exposures=exposures, names=args.photos,
                                model=args.model, linear=args.linear,
                                filter_normal=args.filter_normal, chart=args.chart,
                                references=references, verbose=args.verbose,
                                on_detect=detecting)
    except _spectrova.ChartNotFound as error:
        raise CommandError(str(error), EXIT_NO_CHART) from error
    except _spectrova.InvalidArgument as error:  # --linear with a model that has no linear fit
        raise CommandError(str(error), EXIT_USAGE) from error

    def warn(findings):
        for finding in findings:
            print(f"spectrova: warning: {finding_text(finding, args.photos)}", file=err)

    if not made.usable:  # nothing sensible to write, --force or not
        *others, fatal = made.findings
        if fatal.check == "fit-failed":
            print(f"model: {args.model}", file=out)
        warn(others)
        ending = "; nothing written" if fatal.check == "model-undetermined" else ""
        raise CommandError(f"calibration not trustworthy: {fatal.reason}{ending}",
                           EXIT_UNTRUSTWORTHY)
    print(f"model: {args.model}", file=out)
    print_results(made, args.photos, exposures, args.model, out)

    warn(made.findings)
    second = None if second_opened is None else fit_second_light(args, second_opened,
                                                                 references, out, err)
    trustworthy = made.trustworthy and (second is None or second.trustworthy)
    if not trustworthy and not args.force:
        raise CommandError("calibration not trustworthy: nothing written (--force writes it "
                           "anyway)", EXIT_UNTRUSTWORTHY)
    verdict = "trustworthy" if trustworthy else "NOT trustworthy, written with --force"

    def report():
        from spectrova.report import render_report

        titles = [f"photo {i + 1}: {path} (exposure {e:g})"
                  for i, (path, e) in enumerate(zip(args.photos, exposures))]
        return render_report([photo.pixels for photo in opened], made.results, titles=titles,
                             verdict=verdict,
                             findings=[finding_text(f, args.photos) for f in made.findings],
                             references=references, calibration=made)

    check_domain(args, made.solver)
    white_cct = chart_light_cct(made, args.photos[0]) if args.dcp else None
    second_light = None if second is None else dual_lights(args, white_cct, second)
    written = write_outputs(calibrate_outputs(args, types.SimpleNamespace(
        solver=made.solver, report=report, measurements=lambda: fitted_measurements(made),
        camera_model=camera_model, white_cct=white_cct, second_light=second_light)))
    print(f"\nverdict: {verdict}", file=out)
    print("wrote " + ", ".join(written), file=out)
    return EXIT_OK


def check_second_light(path, photo, first):
    """Refuses a --dual-illuminant photograph that makes no second light of the
    profile: not a raw file, or taken by another camera than the first
    photograph (when both name theirs)."""
    if photo.white_balance is None:
        raise CommandError(f"--dual-illuminant {path}: not a camera raw photograph, which "
                           "--dcp needs", EXIT_USAGE)
    camera, other = photos.camera_name(first), photos.camera_name(photo)
    if camera and other and camera != other:
        raise CommandError(f"--dual-illuminant {path}: taken by the {other}, the photographs "
                           f"by the {camera}; a profile describes one camera", EXIT_USAGE)


def fit_second_light(args, photo, references, out, err):
    """The calibration of the --dual-illuminant chart, fitted as the
    photographs' was, its table and warnings printed after theirs; the
    command's error when nothing usable was fitted."""
    from spectrova.calibration import calibrate as calibrate_photos

    name = args.dual_illuminant
    height, width = photo.pixels.shape[:2]
    print(f"[second light] detecting the chart in {name} ({width}x{height})", file=err,
          flush=True)
    try:
        made = calibrate_photos([photo], names=[name], model=args.model, linear=args.linear,
                                filter_normal=args.filter_normal, chart=args.chart,
                                references=references, verbose=args.verbose)
    except _spectrova.ChartNotFound as error:
        raise CommandError(str(error), EXIT_NO_CHART) from error
    print("\nsecond light (--dual-illuminant):", file=out)
    if made.usable:
        print_results(made, [name], [1.0], args.model, out)
    for finding in made.findings:
        print(f"spectrova: warning: {finding_text(finding, [name])}", file=err)
    if not made.usable:
        raise CommandError(f"calibration not trustworthy: {name}: {made.findings[-1].reason}; "
                           "nothing written", EXIT_UNTRUSTWORTHY)
    return made


def dual_lights(args, white_cct, second):
    """The second light of a dual-illuminant --dcp, (its calibration, its
    chart light's temperature), once both lights are known to be nearest
    different standard illuminants."""
    from spectrova.calibration import chart_light_cct

    second_cct = chart_light_cct(second, args.dual_illuminant)
    for path, cct in ((args.photos[0], white_cct), (args.dual_illuminant, second_cct)):
        if cct is None:
            raise CommandError(f"--dual-illuminant: {path} records no colour matrix, by which "
                               "the light it was shot in is told", EXIT_USAGE)
    try:
        _spectrova.check_dcp_lights(white_cct, second_cct)
    except ValueError as error:
        raise CommandError(f"--dual-illuminant {args.dual_illuminant}: {error}",
                           EXIT_USAGE) from error
    return second.solver, second_cct


def load_calibration(path):
    try:
        kind = file_kind(os.stat(path).st_mode)
    except FileNotFoundError as error:
        raise CommandError(f"{path}: no such file", EXIT_UNREADABLE) from error
    except OSError as error:
        raise CommandError(f"{path}: cannot be read ({error.strerror})", EXIT_UNREADABLE) \
            from error
    if kind:
        raise CommandError(f"{path}: is {kind}, not a calibration file", EXIT_UNREADABLE)
    solver = _spectrova.Solver()
    try:
        solver.load(path)
    except RuntimeError as error:
        if not is_calibration_name(path):
            raise CommandError(f"{path}: not a calibration file (one is named "
                               f"{CALIBRATION_NAMES})", EXIT_UNREADABLE) from error
        if is_binary(path):
            raise CommandError(f"{path}: holds binary data, not a calibration file (YAML, XML "
                               "or JSON text, or that text gzipped)", EXIT_UNREADABLE) from error
        raise CommandError(f"{path}: {error}", EXIT_UNREADABLE) from error
    return solver


def is_binary(path):
    """Whether the file at path holds a NUL byte in its first 4 KiB
    and is not gzipped: no text a calibration is written in holds one."""
    with open(path, "rb") as file:
        start = file.read(4096)
    return not start.startswith(b"\x1f\x8b") and b"\0" in start


@contextlib.contextmanager
def native_threads(count):
    """The library's parallel loops on count threads while the block runs."""
    previous = _spectrova.get_num_threads()
    _spectrova.set_num_threads(count)
    try:
        yield
    finally:
        _spectrova.set_num_threads(previous)


def apply(args, out, err):
    batch_run = args.output_dir is not None
    check_names([(None, args.calibration, EXIT_UNREADABLE),
                 (None, args.inputs if batch_run else args.inputs[:1], EXIT_UNREADABLE),
                 (None, [] if batch_run else args.inputs[1:], EXIT_UNWRITABLE),
                 ("-o", args.output_dir, EXIT_UNWRITABLE)])
    if not 1 <= args.jobs <= _spectrova.MAX_THREADS:
        raise CommandError(f"--jobs must be from 1 to {_spectrova.MAX_THREADS}, not "
                           f"{args.jobs}", EXIT_USAGE)
    with native_threads(args.jobs):
        return apply_photographs(args, out, err)


def apply_photographs(args, out, err):
    if args.output_dir is not None:
        return apply_batch(args, out, err)
    if args.format or args.dask:
        flag = "--format" if args.format else "--dask"
        raise CommandError(f"{flag} goes with -o DIR", EXIT_USAGE)
    if len(args.inputs) != 2:
        raise CommandError("give one photograph and its output file, or photographs and "
                           "-o DIR", EXIT_USAGE)
    args.input, args.output = args.inputs
    try:
        check_picture(args.output, encoding=args.encoding,
                      bit_depth=picture_depths(args.output, args.bit_depth)[0])
    except ValueError as error:
        raise CommandError(f"{args.output}: {error}", EXIT_USAGE) from error
    if os.path.isdir(args.input):
        raise CommandError(f"{args.input}: is a folder, not a photograph", EXIT_UNREADABLE)
    bgr = photo = None  # written once applied, below
    outputs = [Output("the output", args.output, lambda path: write_picture(
        path, bgr, encoding=args.encoding, bit_depth=bit_depth, metadata=photo.metadata,
        channels="bgr"))]
    check_outputs(outputs, inputs=[args.calibration, args.input])
    solver = load_calibration(args.calibration)
    check_exposure(solver, args.exposure)
    photo = open_photo(args.input, max_pixels=args.max_pixels,
                       white_balance=photos.white_balance_of(solver))
    bit_depth, evaluated = picture_depths(args.output, args.bit_depth, photo.bit_depth)
    bgr = apply_calibration(solver, photo, encoding=args.encoding, bit_depth=evaluated,
                            exposure=args.exposure, channels="bgr")
    write_outputs(outputs)
    depth = {16: "half", 32: "float"}[bit_depth] if evaluated == 32 else f"{bit_depth}-bit"
    print(f"wrote {args.output} ({bgr.shape[1]}x{bgr.shape[0]}, {depth}, {args.encoding})",
          file=out)
    return EXIT_OK


def check_exposure(solver, exposure):
    """Refuses an --exposure that this calibration cannot scale to."""
    try:
        exposure_scale(solver, exposure)
    except ValueError as error:
        raise CommandError(f"--exposure {exposure:g}: {error}", EXIT_USAGE) from error


def apply_batch(args, out, err):
    suffix = "." + (args.format or ("tif" if args.bit_depth == 32 else "png"))
    try:
        check_picture(suffix, encoding=args.encoding,
                      bit_depth=picture_depths(suffix, args.bit_depth)[0])
    except ValueError as error:
        raise CommandError(f"--format {suffix[1:]}: {error}", EXIT_USAGE) from error
    try:
        sources = batch.photo_files(args.inputs)
        jobs = list(zip(sources, batch.output_paths(sources, args.output_dir, suffix)))
    except batch.InputError as error:
        raise CommandError(str(error), EXIT_USAGE) from error
    if os.path.lexists(args.output_dir) and not os.path.isdir(args.output_dir):
        raise CommandError(f"-o {args.output_dir}: is not a folder", EXIT_UNWRITABLE)
    check_outputs([Output("-o", target, make_folder=True) for _, target in jobs],
                  inputs=[args.calibration, *sources])
    solver = load_calibration(args.calibration)
    check_exposure(solver, args.exposure)
    made_folder = not os.path.isdir(args.output_dir)
    os.makedirs(args.output_dir, exist_ok=True)
    try:
        return run_batch(args, solver, jobs, out, err)
    except batch.SchedulerUnreachable:
        if made_folder:
            with contextlib.suppress(OSError):
                os.rmdir(args.output_dir)
        raise


@contextlib.contextmanager
def stopped_by_ctrl_c():
    """An event set by Ctrl-C (SIGINT) while the block runs, in place of the
    KeyboardInterrupt it raises; outside the main thread, where no signal
    arrives, one never set."""
    stop = threading.Event()
    if threading.current_thread() is not threading.main_thread():
        yield stop
        return
    previous = signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        yield stop
    finally:
        signal.signal(signal.SIGINT, previous)


def run_batch(args, solver, jobs, out, err):
    options = batch.Options(args.encoding, args.bit_depth, args.exposure, args.max_pixels)
    started = time.perf_counter()
    failed = []
    skipped = 0
    import tqdm  # only batches show a bar; one photograph's start-up does without it

    # The bar shows on a terminal only; a log gets the summary alone.
    with stopped_by_ctrl_c() as stop, \
            tqdm.tqdm(total=len(jobs), unit="photo", file=err, disable=None) as bar:
        if args.dask:
            outcomes = batch.apply_on_dask(args.dask, args.calibration, jobs, options=options,
                                           timeout=args.dask_timeout, stop=stop)
        else:
            outcomes = batch.apply_in_threads(solver, jobs, workers=args.jobs, options=options,
                                              stop=stop)
        for outcome in outcomes:
            if outcome.error is not None:
                failed.append(outcome)
            skipped += outcome.skipped
            bar.update()
    seconds = time.perf_counter() - started
    for outcome in sorted(failed, key=lambda o: o.source):
        print(f"spectrova: error: {outcome.error}", file=err)
    stopped = f", {skipped} not applied (interrupted)" if stop.is_set() else ""
    print(f"applied {len(jobs) - len(failed) - skipped} of {len(jobs)} photographs to "
          f"{args.output_dir} in {seconds:.1f} s ({args.encoding}"
          f"{f', {args.bit_depth}-bit' if args.bit_depth else ''}); {len(failed)} failed"
          f"{stopped}", file=out)
    if stop.is_set():
        return EXIT_INTERRUPTED
    return EXIT_BATCH_FAILED if failed else EXIT_OK


def main(argv=None, out=None, err=None):
    out = out or sys.stdout
    err = err or sys.stderr
    args = build_parser().parse_args(argv)
    with warnings.catch_warnings():
        # The library's warnings (a photograph that is not camera RGB) as the
        # command's own lines.
        warnings.simplefilter("default", photos.NotCameraRGB)
        warnings.showwarning = lambda message, *_: print(f"spectrova: warning: {message}",
                                                          file=err)
        return run_command(args, out, err)


def run_command(args, out, err):
    try:
        return {"calibrate": calibrate, "apply": apply}[args.command](args, out, err)
    except KeyboardInterrupt:
        print("spectrova: error: interrupted", file=err)
        return EXIT_INTERRUPTED
    except CommandError as error:
        print(f"spectrova: error: {error}", file=err)
        return error.code
    except ConflictingOutputs as error:
        print(f"spectrova: error: {error}", file=err)
        return EXIT_USAGE
    except UnwritableOutput as error:
        print(f"spectrova: error: {error}", file=err)
        return EXIT_UNWRITABLE
    except batch.SchedulerUnreachable as error:
        print(f"spectrova: error: --dask {error}", file=err)
        return EXIT_BATCH_FAILED
    except photos.UnreadablePhoto as error:
        print(f"spectrova: error: {error}", file=err)
        return EXIT_UNREADABLE
    except OSError as error:
        print(f"spectrova: error: {error}", file=err)
        return EXIT_UNWRITABLE
    except (RuntimeError, ValueError) as error:
        print(f"spectrova: error: {error}", file=err)
        return EXIT_FAILED
