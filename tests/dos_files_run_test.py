#!/usr/bin/env python3
"""Whole runs of `diskset-install` against names that are not plain files:
DOS device names written to or installed as library members (no file of
such a name may appear), and FIFOs in a drive's folder (the run must not
wait on one). Every child runs with a timeout, so a run that blocks fails
the test instead of hanging it.

Usage: dos_files_run_test.py BIN_DIR
"""
import os
import subprocess
import sys
import unittest

from run_support import PROJECT, FolderTest, lf

BIN = None
TIMEOUT = 30


class DosFilesRun(FolderTest):
    def setUp(self):
        super().setUp()
        self.a = self.folder("a")
        self.c = self.folder("c")

    def run_install(self, script, keys="", extra=()):
        self.write(os.path.join(self.a, "INSTALL.DAT"), script)
        args = [os.path.join(BIN, "diskset-install"), "--floppy", "A=" + self.a,
                "--drive", "C=" + self.c, "--keys-text", keys] + list(extra)
        r = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
        return r.returncode

    def names(self):
        """Every name on A: and C:, in upper case."""
        found = set()
        for top in (self.a, self.c):
            for _, dirnames, filenames in os.walk(top):
                found |= {n.upper() for n in dirnames + filenames}
        return found

    def test_writing_to_a_device_makes_no_file(self):
        self.folder(os.path.join("c", "SUB"))
        script = PROJECT + (
            "@WRITE(\"A:\\\\CON\", , \"to the screen\")\r\n"
            "@WRITE(\"C:\\\\NUL\", \"wt\", \"gone\")\r\n"
            "@WRITE(\"C:\\\\SUB\\\\nul.txt\", , \"gone\")\r\n"
            "@WRITE(\"C:\\\\SUB\\\\CON.LOG\", , \"shown\")\r\n"
            "@ReturnValue(5)\r\n")
        for text in (script, lf(script)):
            self.assertEqual(self.run_install(text), 5)  # the script ran to its end
            self.assertEqual(self.names() & {"CON", "NUL", "NUL.TXT", "CON.LOG"}, set())

    def test_library_members_named_as_devices_make_no_file(self):
        src = self.folder("src")
        for name in ("nul", "aux.txt", "ok.txt"):
            self.write(os.path.join(src, name), "member " + name + "\r\n")
        manifest = os.path.join(self.root, "set.toml")
        self.write(manifest, 'name = "Demo"\nversion = "1.0"\ndisk_size = "1.44M"\n'
                             '[[disk]]\nlabel = "Disk 1"\n[[disk.library]]\nname = "LIB"\n'
                             'stored = ["src/nul", "src/aux.txt", "src/ok.txt"]\n')
        out = os.path.join(self.root, "disks")
        r = subprocess.run([os.path.join(BIN, "diskpack"), "build", manifest, out],
                           capture_output=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.a = os.path.join(out, "DISK1")
        script = PROJECT + (
            "@DefineDisk @Label = \"Disk 1\"\r\n"
            " @BeginLib LIB @File *.* @EndLib\r\n@EndDisk\r\n")
        # Whatever the run makes of them (a device swallows a member or
        # fails it), no file of a device's name appears.
        self.run_install(script, "{Esc}{Esc}{Esc}{Esc}")
        self.assertEqual(self.names() & {"NUL", "AUX.TXT", "AUX"}, set())

    def test_a_fifo_on_a_drive_never_blocks_the_run(self):
        autoexec = ("@SetAutoexec @Overwrite @SetReplace(\"BLASTER\", \"A220\") "
                    "@EndAutoexec\r\n")
        cases = [
            ("crcfile", "c/FIFO", "@ReturnValue(@CRCFILE(\"C:\\\\FIFO\"))\r\n", ()),
            ("autoexec", "c/AUTOEXEC.BAT", autoexec, ()),
            ("input", "a/README.TXT",
             "@DefineDisk @Label = \"Disk 1\" @File README.TXT @EndDisk\r\n", ()),
            ("planned input", "a/README.TXT",
             "@DefineDisk @Label = \"Disk 1\" @File README.TXT @EndDisk\r\n", ("--plan",)),
        ]
        for name, fifo, body, extra in cases:
            with self.subTest(name):
                path = os.path.join(self.root, fifo)
                os.mkfifo(path)
                try:
                    self.run_install(PROJECT + body, "{Esc}" * 8, extra)
                except subprocess.TimeoutExpired:
                    self.fail("the run waited on the FIFO " + fifo)
                finally:
                    os.unlink(path)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
