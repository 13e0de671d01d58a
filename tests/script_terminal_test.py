#!/usr/bin/env python3
"""A script run whole by diskset-install in a real pseudo-terminal: the
display, a question answered by typing, Ctrl-C at a prompt and the
finishing block; the screen is read back with pyte, and --screenshot takes
its pictures. A run ended by a signal gives the terminal back and says so.

Usage: script_terminal_test.py DISKSET_INSTALL
"""
import json
import os
import signal
import sys
import termios
import tempfile
import time
import unittest

INSTALL = None

SCRIPT = (
    "@DefineProject\r\n @Name = \"Demo\"\r\n @Version = \"1.0\"\r\n @OutDrive = C\r\n"
    " @Subdir = \"\\\\DEMO\"\r\n@EndProject\r\n"
    "@Display\r\nWelcome to @NAME @VERSION.\r\n@Pause\r\n@EndDisplay\r\n"
    "@DefineVars @QString @WHO @EndVars\r\n"
    "@GetString @WHO Who are you? @Default = \"me\" @EndString\r\n"
    "@ReturnValue(3)\r\n"
    "@Finish\r\nBye @WHO!\r\n@Pause\r\n@EndFinish\r\n"
)


class Run:
    """The installer in a pseudo-terminal, its output fed to a pyte screen."""

    def __init__(self, args, rows=25):
        import pexpect
        import pyte
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("LINES", None)
        env.pop("COLUMNS", None)
        self.screen = pyte.Screen(80, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.child = pexpect.spawn(INSTALL, args, env=env, dimensions=(rows, 80))

    def pump(self, quiet=0.2, limit=5.0):
        import pexpect
        end = time.time() + limit
        while time.time() < end:
            try:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=quiet))
            except (pexpect.TIMEOUT, pexpect.EOF):
                return

    def wait_for(self, text, limit=5.0):
        end = time.time() + limit
        while time.time() < end:
            self.pump()
            if text in self.text():
                return True
        return False

    def text(self):
        return "\n".join(self.screen.display)

    def send(self, keys):
        self.child.send(keys)

    def exit_code(self):
        import pexpect
        self.child.expect(pexpect.EOF, timeout=10)
        self.modes = termios.tcgetattr(self.child.child_fd)
        self.child.close()
        return self.child.exitstatus


class ScriptInTerminal(unittest.TestCase):
    def test_script_runs_with_typed_answers(self):
        # Scripts written on DOS end their lines in CR LF, on Linux in LF.
        for line_end in ("\r\n", "\n"):
            with self.subTest(line_end=repr(line_end)):
                self.run_script(SCRIPT.replace("\r\n", line_end))

    def test_a_runaway_script_is_stopped(self):
        # Ctrl-C while the script loops without waiting for a key asks; Y ends
        # the run with the return value. --timeout ends one nobody watches.
        runaway = SCRIPT.split("@Display")[0] + "@ReturnValue(7)\r\nLOOP:\r\n@Goto LOOP\r\n"
        with tempfile.TemporaryDirectory() as tmp:
            run = self.start(tmp, runaway)
            time.sleep(0.5)
            run.send("\x03")
            self.assertTrue(run.wait_for("Do you wish to terminate installation (Y/N)?"), run.text())
            run.send("y")
            self.assertEqual(run.exit_code(), 7)
            run = self.start(tmp, runaway, ["--timeout", "1"])
            self.assertEqual(run.exit_code(), 124)

    def test_a_signal_ends_the_run_in_order(self):
        # SIGTERM, SIGHUP or SIGINT at a key wait: the terminal is given back, the
        # result names the signal, and the exit code is 128 + its number.
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP"),
                          (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name), tempfile.TemporaryDirectory() as tmp:
                result = os.path.join(tmp, "result.json")
                run = self.start(tmp, SCRIPT, ["--result", result])
                self.assertTrue(run.wait_for("Welcome to Demo 1.0."), run.text())
                run.child.kill(sig)
                self.assertEqual(run.exit_code(), 128 + sig)
                self.assertIsNone(run.child.signalstatus)
                lflag = run.modes[3]
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO,
                                "the terminal was not given back")
                with open(result, encoding="utf-8") as f:
                    document = json.load(f)
                self.assertEqual(document["ending"], "signal")
                self.assertEqual(document["message"], name)
                self.assertEqual(document["exit_code"], 128 + sig)
                self.assertEqual(document["line"], 9)

    def test_a_small_terminal_can_be_left(self):
        # 80x24 cannot show the screen: q or Ctrl-C ends the run as the user
        # ending it (exit code 3, or the return value the script set).
        cases = [("q", "", 3), ("\x03", "", 3), ("Q", "@ReturnValue(7)\r\n", 7)]
        for key, before, code in cases:
            with self.subTest(key=repr(key), before=before), \
                    tempfile.TemporaryDirectory() as tmp:
                script = SCRIPT.replace("@Display", before + "@Display", 1)
                run = self.start(tmp, script, rows=24)
                self.assertTrue(run.wait_for("needs a terminal of at least 80 columns and 25 lines"),
                                run.text())
                self.assertIn("press q or Ctrl-C to quit", run.text())
                run.send("\x1b")  # Esc is not a way out
                run.pump()
                self.assertTrue(run.child.isalive())
                run.send(key)
                self.assertEqual(run.exit_code(), code)

    def test_status_line_below_the_screen(self):
        # With a 26th line the host keys that work now are named below the
        # DOS screen, which stays as an 80x25 terminal shows it.
        with tempfile.TemporaryDirectory() as tmp:
            plain = self.start(tmp, SCRIPT)
            self.assertTrue(plain.wait_for("Welcome to Demo 1.0."), plain.text())
            dos_screen = plain.screen.display
            plain.child.terminate(force=True)
            spare = os.path.join(tmp, "SPARE")
            os.makedirs(spare)
            cases = [((), ""), ((spare,), "F12: next disk in A: (now disk 1 of 2)")]
            for more_disks, status in cases:
                with self.subTest(more_disks=len(more_disks)):
                    run = self.start(tmp, SCRIPT, rows=26, more_disks=more_disks)
                    self.assertTrue(run.wait_for("Welcome to Demo 1.0."), run.text())
                    self.assertEqual(run.screen.display[:25], dos_screen)
                    self.assertEqual(run.screen.display[25].rstrip(), status)
                    if more_disks:
                        run.send("\x1b[24~")  # F12
                        self.assertTrue(run.wait_for("(now disk 2 of 2)"), run.text())
                    run.child.terminate(force=True)

    def start(self, tmp, script, options=(), rows=25, more_disks=()):
        a, c = os.path.join(tmp, "A"), os.path.join(tmp, "C")
        os.makedirs(a, exist_ok=True)
        os.makedirs(c, exist_ok=True)
        with open(os.path.join(a, "INSTALL.DAT"), "w", newline="") as f:
            f.write(script)
        floppy = ",".join((a,) + tuple(more_disks))
        return Run(["--floppy", "A=" + floppy, "--drive", "C=" + c] + list(options), rows)

    def run_script(self, script):
        with tempfile.TemporaryDirectory() as tmp:
            shots = os.path.join(tmp, "shots")
            run = self.start(tmp, script, ["--screenshot", shots])
            self.assertTrue(run.wait_for("Welcome to Demo 1.0."), run.text())
            self.assertIn("Press any key to continue ...", run.text())
            run.send("\x03")  # Ctrl-C: asked, and N goes on
            self.assertTrue(run.wait_for("Do you wish to terminate installation (Y/N)?"), run.text())
            run.send("n")
            time.sleep(0.2)
            run.send("x")
            self.assertTrue(run.wait_for("Who are you?"), run.text())
            self.assertIn("Enter Text:", run.text())
            run.send("\x1b")
            time.sleep(0.2)  # a lone Esc, not Alt+key
            run.send("terminal\r")
            self.assertTrue(run.wait_for("Bye terminal!"), run.text())
            run.send("z")
            self.assertEqual(run.exit_code(), 3)
            # A picture at each key wait: the welcome, the Ctrl-C question,
            # the welcome again, the question, and the finishing block.
            pictures = sorted(os.listdir(shots))
            self.assertGreaterEqual(len(pictures), 5, pictures)
            for name in pictures:
                with open(os.path.join(shots, name), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", name)


if __name__ == "__main__":
    INSTALL = sys.argv.pop(1)
    unittest.main()
