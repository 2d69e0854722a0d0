"""The 24-patch chart as the native detector pairs it: reference L*a*b* (D50)
per chart position, in the order the records come back."""

import math

from _spectrova import default_reference_lab

REFERENCE_LAB = tuple(tuple(lab) for lab in default_reference_lab())

# A reference this close to the achromatic axis is a grey: the fit pulls such
# patches to neutral.
NEUTRAL_CHROMA = 2.5


def is_neutral(reference_lab):
    """Whether a reference L*a*b* is one of the chart's greys."""
    return math.hypot(reference_lab[1], reference_lab[2]) <= NEUTRAL_CHROMA
