#!/usr/bin/env python3
"""`make demo` as a person runs it: the demo's three disks built by diskpack,
the installer in a real pseudo-terminal, the menus answered by typing, the
disks changed with F12; then every file on C: is its source, byte for byte.

Usage: demo_terminal_test.py BIN_DIR SAMPLES_DEMO
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_terminal_test as term  # noqa: E402

BIN = SAMPLES = None
F12 = "\x1b[24~"
FILES = {"README.TXT": "README.TXT", "MANUAL.TXT": "MANUAL.TXT", "MIXER.EXE": "MIXER.EXE",
         "UTIL.COM": "UTIL.COM", "DRIVERS/SNDDRV.SYS": "SNDDRV.SYS",
         "DRIVERS/MIDI.DRV": "MIDI.DRV", "DRIVERS/DRIVERS.TXT": "DRIVERS.TXT",
         "SONGS/JAZZ.MID": "JAZZ.MID", "SONGS/ROCK.MID": "ROCK.MID",
         "SONGS/WALTZ.MID": "WALTZ.MID"}


class DemoInTerminal(unittest.TestCase):
    def test_demo_installs_as_a_person_would(self):
        with tempfile.TemporaryDirectory() as tmp:
            disks, c = os.path.join(tmp, "disks"), os.path.join(tmp, "c")
            os.mkdir(c)
            with open(os.path.join(c, "AUTOEXEC.BAT"), "wb") as f:
                f.write(b"@ECHO OFF\r\nPATH C:\\DOS\r\n")
            subprocess.run([os.path.join(BIN, "diskpack"), "build",
                            os.path.join(SAMPLES, "diskset.toml"), disks],
                           check=True, capture_output=True)
            media = ",".join(os.path.join(disks, "DISK%d" % n) for n in (1, 2, 3))
            term.INSTALL = os.path.join(BIN, "diskset-install")
            run = term.Run(["--floppy", "A=" + media, "--drive", "C=" + c])
            self.assertTrue(run.wait_for("Welcome to the Demo Sound Card Drivers 1.0"), run.text())
            steps = [("x", "Choose the parts to install"),
                     ("\r", "Choose the extras"),
                     ("y", "Sample songs   YES"),
                     ("\r", "Choose the drive to install to"),
                     ("\r", "Install into the directory"),
                     ("\r", '"Disk 2" version: 1.0 in drive A:')]
            for key, then in steps:
                run.send(key)
                self.assertTrue(run.wait_for(then), run.text())
            # F12 puts the next disk in; a key goes on.
            for then in ('"Disk 3" version: 1.0 in drive A:',
                         "May I create/modify your AUTOEXEC.BAT file if needed (Y/N)?"):
                run.send(F12)
                run.pump()
                run.send("x")
                self.assertTrue(run.wait_for(then), run.text())
            run.send("y")
            self.assertTrue(run.wait_for("has been created/modified."), run.text())
            run.send("x")
            # Disk 1 again, for the last screen, which the script holds.
            self.assertTrue(run.wait_for("and replace it with the disk labeled:"), run.text())
            run.send(F12)
            run.pump()
            run.send("x")
            self.assertTrue(run.wait_for("README.TXT there lists what was installed."), run.text())
            run.send("x")
            self.assertEqual(run.exit_code(), 0)
            for dest, name in FILES.items():
                with open(os.path.join(SAMPLES, "src", name), "rb") as s, \
                        open(os.path.join(c, "DEMO", dest), "rb") as d:
                    self.assertEqual(s.read(), d.read(), dest)
            with open(os.path.join(c, "AUTOEXEC.BAT"), "rb") as f:
                self.assertEqual(f.read(), b"@ECHO OFF\r\nPATH C:\\DOS;C:\\DEMO\r\n"
                                           b"SET DEMOSND=A220 I5 D1\r\n")


if __name__ == "__main__":
    SAMPLES = sys.argv.pop(2)
    BIN = sys.argv.pop(1)
    unittest.main()
