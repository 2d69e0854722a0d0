"""The 24-patch chart as the native detector pairs it: reference L*a*b* (D50)
per chart position, in the order the records come back."""

REFERENCE_LAB = (
    (37.986, 13.555, 14.059),
    (65.711, 18.13, 17.81),
    (49.927, -4.88, -21.925),
    (43.139, -13.095, 21.905),
    (55.112, 8.844, -25.399),
    (70.719, -33.397, -0.199),
    (62.661, 36.067, 57.096),
    (40.02, 10.41, -45.964),
    (51.124, 48.239, 16.248),
    (30.325, 22.976, -21.587),
    (72.532, -23.709, 57.255),
    (71.941, 19.363, 67.857),
    (28.778, 14.179, -50.297),
    (55.261, -38.342, 31.37),
    (42.101, 53.378, 28.19),
    (81.733, 4.039, 79.819),
    (51.935, 49.986, -14.574),
    (51.038, -28.631, -28.638),
    (96.539, -0.425, 1.186),
    (81.257, -0.638, -0.335),
    (66.766, -0.734, -0.504),
    (50.867, -0.153, -0.27),
    (35.656, -0.421, -1.231),
    (20.461, -0.079, -0.973),
)

# Chart positions (from 1) of the neutral series, white to black.
NEUTRAL_POSITIONS = frozenset(range(19, 25))

_POSITION = {lab: index + 1 for index, lab in enumerate(REFERENCE_LAB)}


def position_of(reference_lab):
    """The chart position (1 to 24) of a record, told by its reference value."""
    return _POSITION[tuple(reference_lab)]
