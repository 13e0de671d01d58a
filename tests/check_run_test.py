#!/usr/bin/env python3
"""Whole runs of `diskset-install --check`: a two-disk set in folders, a
script with one mistake at a time; the mistake must be reported at its
line as "INSTALL.DAT:LINE: error:", the run must exit 1 and nothing on any
drive may change. A correct script checks clean with exit 0.

Usage: check_run_test.py DISKSET_INSTALL
"""
import binascii
import os
import struct
import subprocess
import sys
import tempfile
import unittest

INSTALL = None

README = b"Read me first.\r\n"
CRC = binascii.crc_hqx(README, 0xFFFF)

# Line 7 onwards is where each case puts its mistake.
HEAD = (
    "@DefineProject\n @Name = \"Demo\"\n @Version = \"1.0\"\n @OutDrive = C\n"
    " @Subdir = \"\\\\DEMO\"\n@EndProject\n"
)
GOOD = (
    "@DefineVars @Integer @COUNT = 1 @EndVars\n"
    "@IF (@COUNT == 1)\n@Display\nHello from @NAME.\n@EndDisplay\n@ELSE\n@Goto done\n@EXIT\n@ENDIF\n"
    "@Subdir = \"C:\\\\SOUND\\\\DRIVERS\"\n"
    "@DefineDisk\n @Label = \"Disk 1\"\n"
    " @File README.TXT @Size %d @CRC %d\n@EndDisk\n"
    "@DefineDisk\n @Label = \"Disk 2\"\n @File TWO.TXT\n@EndDisk\n"
    "@Display one @Goto SKIP two @EndDisplay\n@Display three\nSKIP: four @EndDisplay\n"
    # Functions and verbs are read, not run: nothing is made, nothing ends
    # the check, and values only a run computes are not judged (here a
    # divisor and a number argument that a run makes 4 and 3).
    "@MkDir(\"C:\\\\NEW\") @WRITE(\"C:\\\\NOTE.TXT\", \"wt\", \"x\") @SYSTEM(\"MD C:\\\\X\")\n"
    "@SYSTEM \"MD C:\\\\Y\" @ChDir \"\\\\\"\n"
    "@IF (100 / @STRLEN(@NAME) > 1) @SETOPTION(@STRLEN(@NAME) - 1) @ENDIF\n"
    "done:\n@Finish\nbye @Pause\n@EndFinish\nNotes that a run never reads.\n" % (len(README), CRC)
)

# (what, the lines from line 7 on, the line of the error, a text of it)
MISTAKES = [
    ("misspelt statement", "@GetSubdr\n", 7, '"@GETSUBDR"'),
    ("single backslash", "@Subdir = \"C:\\nimbus\"\n", 7, '"\\n" makes a control character'),
    ("backslash before a letter", "@Subdir = \"C:\\SOUND\"\n", 7, "character following"),
    ("file no disk holds",
     "@DefineDisk\n @Label = \"Disk 1\"\n @File GONE.TXT\n@EndDisk\n", 9, '"GONE.TXT" is not'),
    ("label no disk has",
     "@DefineDisk\n @Label = \"Disk 3\"\n@EndDisk\n", 8, '"Disk 3" is on no disk'),
    ("missing @EndDisplay", "\n@Display\nHello\n@GetSubdir\n@EndSubdir\n", 8,
     '"@DISPLAY" is not closed'),
    ("misspelt block end", "@Display\nHello\n@EndDisply\n", 9, '"@ENDDISPLY"'),
    ("wrong size", "@DefineDisk\n @Label = \"Disk 1\"\n @File README.TXT @Size 3\n@EndDisk\n", 9,
     "@SIZE 3"),
    ("wrong CRC", "@DefineDisk\n @Label = \"Disk 1\"\n @File README.TXT @CRC 1\n@EndDisk\n", 9,
     "@CRC 1"),
    ("label not in the script", "@IF (@CPU == 86)\n@Goto nowhere\n@ENDIF\n", 8, '"NOWHERE"'),
    ("variable used before it is declared",
     "@COUNT = 2\n@DefineVars @Integer @COUNT @EndVars\n", 7, '"@COUNT"'),
    ("@Goto out of the finishing block", "START:\n@Finish\n@Goto START\n@EndFinish\n", 9,
     "Cannot use @Goto to exit the @Finish block"),
    ("chain to a disk not given", "@Chain (\"Disk 9\")\n", 7, '"Disk 9"'),
    ("block end that closes nothing", "@EndOption\n", 7, "closes no open block"),
    # Kinds, as the installer's readers refuse them.
    ("text in an integer assignment", "@DefineVars @Integer @N @EndVars\n@N = @NAME\n", 8,
     '"An integer or byte variable" expected'),
    ("integer as a text argument", "@DefineVars @Integer @N @EndVars\n@ReturnValue(@STRLEN(@N))\n",
     8, "for argument 1 in @STRLEN()"),
    ("text in a condition", "@IF (@NAME == 1)\n@ENDIF\n", 7, '"variable type" was not expected'),
    ("integer in a file name",
     "@DefineVars @Integer @N @EndVars\n@DefineDisk\n @Label = \"Disk 1\"\n @File @N\n@EndDisk\n",
     10, '"@N" was not expected'),
    ("question into a variable of another kind",
     "@DefineVars @Integer @N @EndVars\n@GetString @N\nName?\n@EndString\n", 8,
     '"@N" was not expected'),
    ("unknown variable in a string", "@Subdir = \"\\\\@NOSUCH\"\n", 7, '"@NOSUCH" was not expected'),
    ("read-only variable", "@CPU = 86\n", 7, "Setting read-only variable"),
    ("a wrong kind in a branch of @Simulate",
     "@Simulate\n@IF (1)\n@CPU = 86\n@ELSE\n@CPU = \"x\"\n@ENDIF\n@EndSimulate\n", 11,
     "in rvalue for @Integer assignment"),
    # Arguments, as each statement reads them.
    ("condition without parentheses", "@IF @CPU == 86\n@ENDIF\n", 7, '"(" expected'),
    ("one argument too many", "@ReturnValue(@STRLEN(\"a\", \"b\"))\n", 7, '")" expected'),
    ("option number out of range", "@GetOption\n@Option 70000 = \"x\"\n@EndOption\n", 8,
     "70000 is too high for @Option"),
    ("group that is no letter", "@GetGroups\n@Set 1 = \"x\"\n@EndGroups\n", 8,
     '"a group designation letter" expected'),
    ("CONFIG.SYS value out of range", "@SetConfig\n @Files = 300\n@EndConfig\n", 8,
     "300 is too high for @FILES"),
    ("@Execute without its command", "@Finish\n@Execute 5\n@EndFinish\n", 8,
     '"an operating system command string" expected'),
    ("a lone character in a disk block",
     "@DefineDisk\n = @Label = \"Disk 1\"\n@EndDisk\n", 8, '"=" was not expected'),
    ("file size that is no number",
     "@DefineDisk\n @Label = \"Disk 1\"\n @File README.TXT @Size big\n@EndDisk\n", 9,
     '"a number" expected'),
    ("shown directory without its parentheses", "@Display\n@GetCwd here\n@EndDisplay\n", 8,
     '"(" expected'),
    ("statement outside its block", "@Suppress A\n", 7, '"@SUPPRESS" was not expected'),
    ("text between statements", "Hello\n", 7, '"Hello" was not expected'),
    ("screen in a disk block outside immediate mode",
     "@DefineDisk\n @Label = \"Disk 1\"\n @Display x @EndDisplay\n@EndDisk\n", 9,
     '"@DISPLAY" was not expected'),
    ("@Display inside @Finish", "@Finish\n@Display bye @EndDisplay\n@EndFinish\n", 8,
     '"@DISPLAY" was not expected'),
    # A stranger's library: a member the run would refuse to make a file of.
    ("a library member no file may be named",
     "@DefineDisk\n @Label = \"Disk 1\"\n @BeginLib LIB.RED\n  @File *.TXT\n @EndLib\n@EndDisk\n",
     10, 'not a plain file name: "CON.TXT"'),
]


def member(name, data):
    """A stored library member: its 41-byte header, then its bytes."""
    crc = binascii.crc_hqx(data, 0xFFFF)
    fields = struct.pack("<BBIIIHHHHH13s", 1, 41, 0, len(data), len(data), crc, crc, 0, 0, 1,
                         name.encode("latin-1"))
    return b"RR" + fields + struct.pack(">H", binascii.crc_hqx(fields, 0xFFFF)) + data


# The author's mistakes of the issue that asked for the check, in one
# script: (line, what).
AUTHOR = HEAD + (
    "@GetSubdr\n"
    "@Subdir = \"C:\\nimbus\"\n"
    "@Display\nHello\n@EndDisply\n"
    "@DefineDisk\n @Label = \"Disk 1\"\n @File GONE.TXT\n@EndDisk\n"
    "@DefineDisk\n @Label = \"Disk 3\"\n@EndDisk\n"
)
AUTHOR_MISTAKES = [
    (7, "a misspelt statement"),
    (8, "a single backslash"),
    (9, "a @Display never closed"),
    (11, "a misspelt block end"),
    (14, "a file no disk holds"),
    (17, "a label no disk has"),
]


def snapshot(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[path] = f.read()
    return found


class Check(unittest.TestCase):
    def check(self, script, ends):
        with tempfile.TemporaryDirectory() as root:
            disks = [os.path.join(root, d) for d in ("disk1", "disk2")]
            for i, d in enumerate(disks):
                os.makedirs(d)
                with open(os.path.join(d, "DISK.ID"), "w") as f:
                    f.write("Demo\n1.0\nDisk %d\n" % (i + 1))
            os.makedirs(os.path.join(root, "c"))
            with open(os.path.join(disks[0], "README.TXT"), "wb") as f:
                f.write(README)
            with open(os.path.join(disks[1], "TWO.TXT"), "wb") as f:
                f.write(b"two")
            with open(os.path.join(disks[0], "LIB.RED"), "wb") as f:
                f.write(member("OK.TXT", b"ok") + member("CON.TXT", b"\x1b[2J"))
            with open(os.path.join(disks[0], "INSTALL.DAT"), "w", newline="") as f:
                f.write(script.replace("\n", ends))
            before = snapshot(root)
            run = subprocess.run(
                [INSTALL, "--check", "--floppy", "A=" + ",".join(disks),
                 "--drive", "C=" + os.path.join(root, "c")],
                capture_output=True, text=True, timeout=60)
            self.assertEqual(snapshot(root), before, "the check changed a drive")
            return run

    def test_a_correct_script_checks_clean(self):
        for ends in ("\n", "\r\n"):
            run = self.check(HEAD + GOOD, ends)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertEqual(run.stdout, "0 errors, 0 warnings\n")

    def test_each_mistake_is_reported_at_its_line(self):
        for what, lines, line, text in MISTAKES:
            for ends in ("\n", "\r\n"):
                with self.subTest(what=what, ends=repr(ends)):
                    run = self.check(HEAD + lines, ends)
                    self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                    errors = [l for l in run.stdout.splitlines()
                              if l.startswith("INSTALL.DAT:%d: error: " % line)]
                    self.assertTrue(any(text in l for l in errors), run.stdout)
                    self.assertRegex(run.stdout, r"\n\d+ errors?, \d+ warnings?\n$")

    def test_every_mistake_at_once_each_at_its_line(self):
        # Reading goes on after an error: one run reports them all.
        script = HEAD + "@GetSubdr\n@Subdir = \"C:\\nimbus\"\n@Goto nowhere\n"
        run = self.check(script, "\n")
        self.assertEqual(run.returncode, 1)
        for line in (7, 8, 9):
            self.assertIn("INSTALL.DAT:%d: error: " % line, run.stdout)
        self.assertTrue(run.stdout.endswith("3 errors, 0 warnings\n"), run.stdout)

    def test_diskpack_build_reports_each_mistake_at_its_line(self):
        # Before any disk reaches a user: the set is built, checked and not kept.
        diskpack = os.path.join(os.path.dirname(INSTALL), "diskpack")
        for ends in ("\n", "\r\n"):
            with self.subTest(ends=repr(ends)), tempfile.TemporaryDirectory() as root:
                source = os.path.join(root, "src", "INSTALL.DAT")
                os.makedirs(os.path.dirname(source))
                with open(source, "w", newline="") as f:
                    f.write(AUTHOR.replace("\n", ends))
                with open(os.path.join(root, "src", "readme.txt"), "wb") as f:
                    f.write(README)
                manifest = os.path.join(root, "set.toml")
                with open(manifest, "w") as f:
                    f.write('name = "Demo"\nversion = "1.0"\ndisk_size = "1.44M"\n[[disk]]\n'
                            'label = "Disk 1"\nfiles = ["src/INSTALL.DAT", "src/readme.txt"]\n')
                run = subprocess.run([diskpack, "build", manifest, os.path.join(root, "out")],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                for line, what in AUTHOR_MISTAKES:
                    self.assertIn("%s:%d: error: " % (source, line), run.stderr, what)
                self.assertFalse(os.path.exists(os.path.join(root, "out", "DISK1")))

    def test_the_check_reports_each_mistake_at_its_line(self):
        for ends in ("\n", "\r\n"):
            with self.subTest(ends=repr(ends)):
                run = self.check(AUTHOR, ends)
                self.assertEqual(run.returncode, 1, run.stdout)
                for line, what in AUTHOR_MISTAKES:
                    self.assertIn("INSTALL.DAT:%d: error: " % line, run.stdout, what)

    def test_a_name_that_is_no_dos_name_is_a_warning(self):
        run = self.check(HEAD + "@Subdir = \"C:\\\\SOUNDBLASTER\"\n", "\n")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("INSTALL.DAT:7: warning: ", run.stdout)
        self.assertIn('"SOUNDBLASTER" is not a DOS 8.3 name', run.stdout)

    def test_a_bad_command_line_exits_2(self):
        run = subprocess.run([INSTALL, "--check", "--plan"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--check and --plan", run.stderr)

    def test_a_missing_script_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            run = subprocess.run([INSTALL, "--check", "--floppy", "A=" + root],
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertIn("INSTALL.DAT: error: ", run.stdout)


if __name__ == "__main__":
    INSTALL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
