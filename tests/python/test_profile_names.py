"""Profiles named after the camera that took the chart, and their copyright."""

import io
import types

import cv2
import PyOpenColorIO as OCIO
import pytest
from PIL import ImageCms

from rendering import render_chart, write_dng
from spectrova import cli
from spectrova.photos import camera_name


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    code = cli.main([str(a) for a in argv], out=out, err=err)
    return code, out.getvalue(), err.getvalue()


@pytest.mark.parametrize("make, model, name", [
    ("Acme", "Shooter 5", "Acme Shooter 5"),
    ("Canon", "Canon EOS 5D", "Canon EOS 5D"),  # the model names the make already
    ("  Acme ", "Shooter\r\n5", "Acme Shooter 5"),  # no line break in a profile's name
    ('"Acme"', "Shooter 5", "Acme Shooter 5"),  # nor a double quote
    ("", "Shooter 5", "Shooter 5"),
    ("", "", None),
])
def test_the_camera_is_named_by_make_and_model(make, model, name):
    attributes = {key: value for key, value in (("Make", make), ("Model", model)) if value}
    photo = types.SimpleNamespace(metadata=types.SimpleNamespace(attributes=lambda: attributes))
    assert camera_name(photo) == name


@pytest.fixture(scope="module")
def photographs(tmp_path_factory):
    """A raw DNG of an Acme Shooter 5 and a PNG that names no camera."""
    folder = tmp_path_factory.mktemp("named")
    write_dng(folder / "chart.dng", render_chart(noise=2.0, bit_depth=16), "Acme Shooter 5",
              make="Acme", as_shot_neutral=(0.5, 1.0, 0.7))
    cv2.imwrite(str(folder / "chart.png"), render_chart(noise=2.0))
    return folder


@pytest.mark.parametrize("photo, options, name, description", [
    ("chart.dng", [], "Acme Shooter 5", "Acme Shooter 5 (expects white-balanced camera RGB)"),
    ("chart.dng", ["--title", "studio"], "studio", "studio (expects white-balanced camera RGB)"),
    ("chart.png", [], "spectrova", "spectrova"),
])
def test_every_profile_is_named_after_the_camera_unless_titled(tmp_path, photographs, photo,
                                                               options, name, description):
    code, out, err = run("calibrate", photographs / photo, "-o", tmp_path / "c.yml",
                         "--icc", tmp_path / "c.icc", "--clf", tmp_path / "c.clf",
                         "--cube", tmp_path / "c.cube", "--ocio", tmp_path / "ocio",
                         "--copyright", "(c) 2026 Ada Lovelace", *options)
    assert code == 0, err
    profile = ImageCms.getOpenProfile(str(tmp_path / "c.icc"))
    assert ImageCms.getProfileDescription(profile).strip() == description
    assert ImageCms.getProfileCopyright(profile).strip() == "(c) 2026 Ada Lovelace"
    assert f'name="{name}"' in (tmp_path / "c.clf").read_text()
    assert f'TITLE "{name}"' in (tmp_path / "c.cube").read_text()
    config = OCIO.Config.CreateFromFile(str(tmp_path / "ocio" / "config.ocio"))
    assert config.getName() == name
    assert config.getDescription() == (f"{name}: a camera calibrated by spectrova. Copyright: "
                                       "(c) 2026 Ada Lovelace")


def test_a_copyright_with_a_line_break_is_refused(tmp_path, photographs):
    code, out, err = run("calibrate", photographs / "chart.png", "-o", tmp_path / "c.yml",
                         "--icc", tmp_path / "c.icc", "--copyright", "line\nbreak")
    assert code == cli.EXIT_USAGE
    assert err == "spectrova: error: --copyright must not contain a line break\n"
    assert not (tmp_path / "c.yml").exists()
