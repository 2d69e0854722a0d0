"""Writing a set of output files all or nothing: each is written to a
temporary file beside its target, and the targets are replaced only once every
one of them is complete."""

import contextlib
import os
import pathlib
import tempfile


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class StagedOutputs:
    """Hands out temporary paths; commit() renames them over their targets."""

    def __init__(self):
        self._staged = []  # (temporary, target)

    def path_for(self, target):
        """A fresh temporary path beside target that keeps its file name as
        suffix, so that writers choosing a format by extension still can."""
        target = pathlib.Path(target)
        folder = target.parent
        try:
            descriptor, temporary = tempfile.mkstemp(
                prefix=".spectrova-", suffix="-" + target.name, dir=folder
            )
        except OSError as error:
            raise OSError(f"{folder}: cannot write into this folder ({error.strerror})") from error
        os.close(descriptor)
        # mkstemp makes the file private; give it the permissions of any new file.
        os.chmod(temporary, 0o666 & ~_umask())
        self._staged.append((pathlib.Path(temporary), target))
        return str(temporary)

    def commit(self):
        for temporary, target in self._staged:
            os.replace(temporary, target)
        self._staged.clear()

    def discard(self):
        for temporary, _ in self._staged:
            with contextlib.suppress(FileNotFoundError):
                temporary.unlink()
        self._staged.clear()


@contextlib.contextmanager
def staged_outputs():
    """Commits the staged files when the block ends normally, else removes them."""
    outputs = StagedOutputs()
    try:
        yield outputs
        outputs.commit()
    finally:
        outputs.discard()
