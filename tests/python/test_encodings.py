"""The output encodings' one set of names: what the module lists and resolves,
checked against OpenColorIO's own ACES config (whose colour spaces of the same
names must hold the same values) and colour-science, and both commands taking
every spelling."""

import colour
import numpy as np
import PyOpenColorIO as OCIO
import pytest

import _spectrova
from spectrova import cli

# OpenColorIO's built-in ACES studio config, the one that names Camera Rec.709
# too; the version is fixed so that a later release's renaming shows here.
BUILTIN = "studio-config-v1.0.0_aces-v1.3_ocio-v2.1"
REFERENCE = "Linear Rec.709 (sRGB)"


def acescg(rgb):
    return colour.RGB_to_RGB(rgb, "sRGB", "ACEScg", chromatic_adaptation_transform="Bradford")


# Each encoding: its canonical name, the spellings that must name it (earlier
# spectrova releases' and OpenColorIO's short aliases, in any case), and
# colour-science's encoding of scene-linear sRGB with how far OpenColorIO may
# lie from it (the BT.709 toe: OpenColorIO's continuous join against the
# standard's rounded one, 2.5e-4; the two libraries' Rec.709 -> AP1 matrices,
# 7e-5 apart an entry, which the ACEScct logarithm enlarges in the shadows),
# relative above 1.
CASES = [
    (REFERENCE, ["scene-linear", "linear", "LINEAR", "lin_rec709", "lin_srgb"],
     lambda rgb: rgb, 1e-6),
    ("sRGB - Texture", ["srgb", "sRGB", "srgb_tx", "srgb_texture", "srgb - texture"],
     lambda rgb: colour.cctf_encoding(rgb, "sRGB"), 1e-5),
    ("Camera Rec.709", ["rec709", "REC709", "camera_rec709", "rec709_camera"],
     lambda rgb: colour.cctf_encoding(rgb, "ITU-R BT.709"), 3e-4),
    ("ACEScg", ["acescg", "lin_ap1"], acescg, 1e-4),
    ("ACEScct", ["acescct", "acescct_ap1"],
     lambda rgb: colour.models.log_encoding_ACEScct(acescg(rgb)), 2e-4),
]

# Scene-linear values through each curve's toe, its joint (sRGB's at 0.0031308,
# BT.709's at 0.018) and power, below 0 and above 1.
VALUES = np.concatenate([
    np.linspace(-0.05, 1.6, 3 * 500), np.geomspace(1e-5, 0.02, 3 * 100),
    [0.0031308, 0.00313, 0.0031316, 0.018, 0.0181, 0.0182],
]).astype(np.float32).reshape(-1, 1, 3)


def test_the_listing_is_the_canonical_names_in_order_with_their_aliases():
    listed = _spectrova.output_encodings()
    assert [name for name, _ in listed] == [name for name, *_ in CASES]
    for (name, aliases), (_, spellings, *_) in zip(listed, CASES):
        folded = {alias.casefold() for alias in aliases} | {name.casefold()}
        assert {spelling.casefold() for spelling in spellings} <= folded, name


@pytest.mark.parametrize("name, spellings", [(name, spellings) for name, spellings, *_ in CASES])
def test_every_spelling_resolves_to_the_canonical_name(name, spellings):
    for spelling in [name, *spellings]:
        assert _spectrova.output_encoding_name(spelling) == name


@pytest.mark.parametrize("name", ["", "p3", "sRGB - Display", "Linear Rec.709", "acescc"])
def test_a_name_no_encoding_has_is_refused(name):
    with pytest.raises(ValueError) as raised:
        _spectrova.output_encoding_name(name)
    assert str(raised.value) == (
        f"Unknown encoding: {name} (choose Linear Rec.709 (sRGB), sRGB - Texture, "
        "Camera Rec.709, ACEScg or ACEScct, or an alias of one)")


@pytest.mark.parametrize("name, spellings, expected, tolerance", CASES)
def test_each_encoding_is_the_colour_space_of_its_name(name, spellings, expected, tolerance):
    """encode_output under every spelling equals colour-science's encoding and the
    built-in OpenColorIO config's colour space of the canonical name (and of each
    alias that config also knows)."""
    builtin = OCIO.Config.CreateFromBuiltinConfig(BUILTIN)
    oracle = np.ascontiguousarray(VALUES.copy())
    builtin.getProcessor(REFERENCE, name).getDefaultCPUProcessor().applyRGB(oracle)
    # Below 0 OpenColorIO continues each toe at its own continuous slope, which
    # colour-science does not share; the two agree on 0 and above.
    positive = np.all(VALUES >= 0, axis=-1)
    np.testing.assert_allclose(oracle[positive], expected(VALUES[positive].astype(np.float64)),
                               rtol=tolerance, atol=tolerance)
    for spelling in [name, *spellings]:
        encoded = _spectrova.encode_output(VALUES, encoding=spelling)
        np.testing.assert_allclose(encoded, oracle, rtol=0, atol=2e-5, err_msg=spelling)
        known = builtin.getColorSpace(spelling)
        if known is not None:
            assert known.getName() == name, spelling


@pytest.mark.parametrize("option", ["--cube-encoding", "--encoding"])
@pytest.mark.parametrize("spelling, name", [
    ("scene-linear", REFERENCE), ("linear", REFERENCE), ("SRGB", "sRGB - Texture"),
    ("Camera Rec.709", "Camera Rec.709"), ("acescct", "ACEScct"),
])
def test_both_commands_take_every_spelling(option, spelling, name):
    command = ["calibrate", "photo.png"] if option == "--cube-encoding" else [
        "apply", "camera.yml", "in.png", "out.png"]
    args = cli.build_parser().parse_args([*command, option, spelling])
    assert getattr(args, option.lstrip("-").replace("-", "_")) == name


@pytest.mark.parametrize("command", [["calibrate", "photo.png", "--cube-encoding", "p3"],
                                     ["apply", "camera.yml", "in.png", "out.png",
                                      "--encoding", "p3"]])
def test_an_unknown_encoding_is_a_usage_error_naming_the_choices(command, capsys):
    with pytest.raises(SystemExit) as raised:
        cli.main(command)
    assert raised.value.code == cli.EXIT_USAGE
    assert capsys.readouterr().err.splitlines()[-1].endswith(
        f"error: argument {command[-2]}: Unknown encoding: p3 (choose Linear Rec.709 (sRGB), "
        "sRGB - Texture, Camera Rec.709, ACEScg or ACEScct, or an alias of one)")
