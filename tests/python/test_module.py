import _spectrova


def test_module_docstring():
    assert _spectrova.__doc__ == "spectrova \u2014 ColorChecker camera calibration"
