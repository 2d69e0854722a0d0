"""A chart's measured references: CGATS files written here, the 140-patch chart,
and the command's --chart and --reference."""

import io
import os

import colour
import cv2
import numpy as np
import pytest

import _spectrova
import spectrova
from rendering import camera_values, render_chart, render_sg140, sg140_lab, sg140_labels
from spectrova import cli

# The chart's D50 white, as the references are defined against it.
D50_WHITE = np.array([0.96422, 1.0, 0.82521])


def write_cgats(path, labels, values, fields="LAB_L LAB_A LAB_B", keywords=""):
    """A CGATS file as chart makers write it: one row per patch by SAMPLE_ID."""
    rows = "\n".join(f"{label} {v[0]!r} {v[1]!r} {v[2]!r}" for label, v in zip(labels, values))
    path.write_text(f'CGATS.17\nORIGINATOR "spectrova tests"\n{keywords}NUMBER_OF_FIELDS 4\n'
                    f"BEGIN_DATA_FORMAT\nSAMPLE_ID {fields}\nEND_DATA_FORMAT\n"
                    f"NUMBER_OF_SETS {len(labels)}\nBEGIN_DATA\n{rows}\nEND_DATA\n")
    return path


LABELS_24 = [f"{row}{column}" for row in "ABCD" for column in range(1, 7)]


def detect_order_140(labels):
    """Where each label of the 140-patch chart lies in detect's order, which runs
    row by row from A10 (letters the columns, numbers the rows)."""
    return [(10 - int(label[1:])) * 14 + ord(label[0]) - ord("A") for label in labels]


# How close each form reads back: L*a*b* exactly; XYZ to the ten significant
# digits LittleCMS keeps of a number; XYZ under D65, adapted back to D50 by
# LittleCMS's Bradford, as closely (it agrees with colour-science's to 5e-8).
FORMS = {"lab": 0.0, "xyz": 1e-7, "xyz-d65": 1e-6}


@pytest.mark.parametrize("form", list(FORMS))
def test_a_file_of_the_built_in_table_gives_the_built_in_records(tmp_path, form):
    table = np.array(_spectrova.default_reference_lab())
    xyz = colour.Lab_to_XYZ(table, colour.XYZ_to_xy(D50_WHITE))
    if form == "lab":
        path = write_cgats(tmp_path / "chart.txt", LABELS_24[::-1], table[::-1],
                           keywords='ILLUMINANT "D50"\n')
    elif form == "xyz":
        path = write_cgats(tmp_path / "chart.txt", LABELS_24, 100 * xyz, "XYZ_X XYZ_Y XYZ_Z",
                           'WEIGHTING_FUNCTION "ILLUMINANT, D50"\n')
    else:
        # The chart as measured under D65, adapted there by colour-science.
        d65 = colour.chromatic_adaptation(xyz, D50_WHITE, np.array([0.95047, 1.0, 1.08883]),
                                          method="Von Kries", transform="Bradford")
        path = write_cgats(tmp_path / "chart.txt", LABELS_24, 100 * d65, "XYZ_X XYZ_Y XYZ_Z",
                           'ILLUMINANT "D65"\n')
    references = _spectrova.read_reference(path)
    np.testing.assert_allclose(references, table, rtol=0, atol=FORMS[form])

    photo = render_chart()
    built_in = _spectrova.detect(photo)
    measured = _spectrova.detect(photo, reference_lab=references)
    assert [p.chart_index for p in measured] == [p.chart_index for p in built_in]
    assert [p.mean for p in measured] == [p.mean for p in built_in]
    np.testing.assert_allclose([p.reference_lab for p in measured],
                               [p.reference_lab for p in built_in], rtol=0, atol=FORMS[form])


@pytest.fixture(scope="module")
def sg140(tmp_path_factory):
    """A rendered upright 140-patch chart, its reference file (by label, in the
    maker's reading order) and the camera values drawn, in detect's order."""
    folder = tmp_path_factory.mktemp("sg140")
    photo = folder / "sg140.png"
    cv2.imwrite(str(photo), render_sg140())
    labels = sg140_labels()
    # Two decimals, as chart makers print them.
    reference = write_cgats(folder / "sg140.txt", labels, np.round(sg140_lab(), 2))
    drawn = np.zeros((140, 3))
    drawn[detect_order_140(labels)] = camera_values(lab=sg140_lab())
    return photo, reference, drawn


def test_the_140_patch_chart_is_detected_with_its_references(sg140):
    photo, reference, drawn = sg140
    references = _spectrova.read_reference(reference, chart=140)
    expected = np.zeros((140, 3))
    expected[detect_order_140(sg140_labels())] = np.round(sg140_lab(), 2)
    np.testing.assert_array_equal(references, expected)

    patches, missing = _spectrova.detect(cv2.imread(str(photo)), chart=140,
                                         reference_lab=references, with_missing=True)
    assert len(patches) + len(missing) == 140
    for patch in patches:
        assert patch.reference_lab == references[patch.chart_index]
        # Each record is the cell drawn with its label's colour (channels
        # drawn near black lose their darker samples to the threshold).
        for measured, value in zip(patch.mean, drawn[patch.chart_index]):
            if value > 0.02:
                assert abs(measured - value) < 1.5 / 255, patch.chart_index
    # What is missing is a patch the camera records as black.
    for patch in missing:
        assert drawn[patch.chart_index].min() < 0.01
        assert patch.dark >= 0.99 * patch.pixel_count
    assert len(patches) >= 120


def test_the_command_calibrates_from_the_140_patch_chart(sg140, tmp_path):
    photo, reference, _ = sg140
    out, err = io.StringIO(), io.StringIO()
    code = cli.main(["calibrate", str(photo), "--chart", "140", "--reference", str(reference),
                     "-o", str(tmp_path / "camera.yml"), "--report", str(tmp_path / "r.png")],
                    out=out, err=err)
    assert code == 0, err.getvalue()
    table = [line.split() for line in out.getvalue().splitlines()]
    positions = {int(row[0]) for row in table if row and row[0].isdigit()}
    assert len(positions) >= 120 and max(positions) <= 140
    solver = _spectrova.Solver()
    solver.load(str(tmp_path / "camera.yml"))
    # The library's calibration from the same references reproduces the
    # chart's measured colours, and the command wrote that calibration (the
    # command fits patches with a crushed channel: censored).
    made = spectrova.calibrate([photo], chart=140, censored=True,
                               references=_spectrova.read_reference(reference, chart=140))
    assert made.fitted.mean < 1.5
    probe = np.linspace(0.02, 0.98, 3 * 16).reshape(4, 4, 3)
    np.testing.assert_allclose(solver.infer(probe), made.solver.infer(probe), atol=1e-6)


@pytest.mark.parametrize(
    "arguments, code, message",
    [
        (["--chart", "140"], cli.EXIT_USAGE,
         "--chart 140 needs --reference FILE: the 140-patch chart has no built-in references"),
        (["--reference", "{tmp}/missing.txt"], cli.EXIT_UNREADABLE,
         "--reference Cannot open: {tmp}/missing.txt"),
        (["--chart", "140", "--reference", "{tmp}/chart24.txt"], cli.EXIT_UNREADABLE,
         "--reference {tmp}/chart24.txt holds 24 patches; the 140-patch chart has 140."),
        (["--reference", "{tmp}/fifo.txt"], cli.EXIT_UNREADABLE,
         "--reference Not a regular file: {tmp}/fifo.txt"),
        (["--reference", "{tmp}/unit.txt"], cli.EXIT_UNREADABLE,
         "--reference {tmp}/unit.txt: the brightest patch has XYZ_Y 0.913135; Y must be on the "
         "0 to 100 scale (the perfect white at 100), not on the 0 to 1 scale."),
    ],
)
def test_the_command_refuses_references_it_cannot_use(tmp_path, arguments, code, message):
    write_cgats(tmp_path / "chart24.txt", LABELS_24, _spectrova.default_reference_lab())
    os.mkfifo(tmp_path / "fifo.txt")
    # XYZ with the perfect white at Y = 1, as colour-science computes it.
    xyz = colour.Lab_to_XYZ(np.array(_spectrova.default_reference_lab()),
                            colour.XYZ_to_xy(D50_WHITE))
    write_cgats(tmp_path / "unit.txt", LABELS_24, xyz, "XYZ_X XYZ_Y XYZ_Z")
    photo = tmp_path / "photo.png"
    cv2.imwrite(str(photo), render_chart((320, 240)))
    out, err = io.StringIO(), io.StringIO()
    argv = ["calibrate", str(photo), "-o", str(tmp_path / "c.yml")]
    assert cli.main(argv + [a.format(tmp=tmp_path) for a in arguments], out=out, err=err) == code
    assert err.getvalue().splitlines()[-1] == "spectrova: error: " + message.format(tmp=tmp_path)
    assert not (tmp_path / "c.yml").exists()


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda image, folder: _spectrova.detect(image, chart=48), _spectrova.InvalidArgument,
         "chart must be 24 or 140, not 48"),
        (lambda image, folder: _spectrova.read_reference(folder / "c.txt", chart=25),
         _spectrova.InvalidArgument, "chart must be 24 or 140, not 25"),
        (lambda image, folder: _spectrova.detect(image, chart=140), _spectrova.InvalidArgument,
         "reference_lab must hold 140 entries for the 140-patch chart; none given."),
        (lambda image, folder: _spectrova.detect(image, reference_lab=[[50.0, 0.0, 0.0]] * 140),
         _spectrova.InvalidArgument,
         "reference_lab must hold 24 entries for the 24-patch chart; it holds 140."),
        (lambda image, folder: _spectrova.read_reference(folder / "none.txt"), RuntimeError,
         "Cannot open: {folder}/none.txt"),
        (lambda image, folder: _spectrova.read_reference(folder / "fifo.txt"), RuntimeError,
         "Not a regular file: {folder}/fifo.txt"),
        (lambda image, folder: _spectrova.read_reference("/dev/zero"), RuntimeError,
         "Not a regular file: /dev/zero"),
        (lambda image, folder: _spectrova.read_reference(folder / "c.txt", chart=140),
         _spectrova.InvalidArgument, "{folder}/c.txt holds 24 patches; the 140-patch chart has 140."),
    ],
)
def test_refusals(tmp_path, call, exception, message):
    write_cgats(tmp_path / "c.txt", LABELS_24, _spectrova.default_reference_lab())
    os.mkfifo(tmp_path / "fifo.txt")
    with pytest.raises(exception) as error:
        call(np.zeros((8, 8, 3), np.uint8), tmp_path)
    # The library's error, and the builtin it stands for.
    assert type(error.value) is exception or type(error.value).__bases__ == (_spectrova.Error,
                                                                             exception)
    assert str(error.value) == message.format(folder=tmp_path)


@pytest.mark.parametrize("form", ["lab", "xyz"])
def test_references_read_alike_under_a_locale_of_decimal_commas(tmp_path, form, german_numbers):
    """A program that sets a German locale reads the same references: the
    values are the file's text, whatever the C library's locale."""
    table = np.array(_spectrova.default_reference_lab())
    xyz = 100 * colour.Lab_to_XYZ(table, colour.XYZ_to_xy(D50_WHITE))
    fields = "LAB_L LAB_A LAB_B" if form == "lab" else "XYZ_X XYZ_Y XYZ_Z"
    path = write_cgats(tmp_path / "chart.txt", LABELS_24, table if form == "lab" else xyz,
                       fields)
    np.testing.assert_allclose(_spectrova.read_reference(path), table, rtol=0, atol=FORMS[form])
