"""The 24-patch chart as the native detector pairs it: reference L*a*b* (D50)
per chart position, in the order the records come back, and which of them are
greys (the library's rule)."""

from _spectrova import NEUTRAL_CHROMA, default_reference_lab, is_neutral

REFERENCE_LAB = tuple(tuple(lab) for lab in default_reference_lab())

__all__ = ["REFERENCE_LAB", "NEUTRAL_CHROMA", "is_neutral"]
