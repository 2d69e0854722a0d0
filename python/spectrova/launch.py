"""The `spectrova` command's entry point. `spectrova --version` is answered
here, before the native library, NumPy and the command's own modules load;
every other command line goes to spectrova.cli."""

import sys

from spectrova._version import __version__

VERSION = f"spectrova {__version__}"


def main(argv=None):
    arguments = sys.argv[1:] if argv is None else list(argv)
    # argparse acts on a leading --version before it looks at anything after it.
    if arguments[:1] == ["--version"]:
        print(VERSION)
        return 0
    from spectrova.cli import main as run

    return run(argv)
