"""What the whole-run tests written in Python share: a project header for
their scripts, the LF form of a CR LF script, and a test case with a
temporary root holding the drives' folders."""
import os
import tempfile
import unittest

PROJECT = (
    "@DefineProject\r\n @Name = \"Demo\"\r\n @Version = \"1.0\"\r\n @OutDrive = C\r\n"
    " @Subdir = \"\\\\DEMO\"\r\n@EndProject\r\n"
)


def lf(text):
    return text.replace("\r\n", "\n")


class FolderTest(unittest.TestCase):
    """A test whose drives are folders below a temporary root."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, path, data):
        """Writes `data` (text whose characters are bytes) at `path`."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("latin-1"))
