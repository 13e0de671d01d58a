#!/usr/bin/env python3
"""The console of the virtual machine, run whole with screen-driver.

terminal: the driver runs in a real pseudo-terminal (pexpect); what it draws
is read back with pyte, text and colours, while keys are typed.
headless: the driver runs on a key script and writes a screen transcript.

Usage: console_test.py SCREEN_DRIVER terminal|headless
"""
import os
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

DRIVER = None


def blink_screen(cols, rows):
    """A pyte screen that also notes which cells were drawn blinking (pyte
    itself drops the blink attribute)."""
    import pyte

    class BlinkScreen(pyte.Screen):
        def __init__(self, *args):
            super().__init__(*args)
            self.blinking_now = False
            self.blinking = set()

        def select_graphic_rendition(self, *attrs, **kwargs):
            for a in attrs or (0,):
                if a == 5:
                    self.blinking_now = True
                elif a in (0, 25):
                    self.blinking_now = False
            super().select_graphic_rendition(*attrs, **kwargs)

        def draw(self, data):
            row, col = self.cursor.y, self.cursor.x
            super().draw(data)
            for c in range(col, max(self.cursor.x, col + 1)):
                (self.blinking.add if self.blinking_now else self.blinking.discard)((row, c))

    return BlinkScreen(cols, rows)


class Term:
    """screen-driver in a pseudo-terminal, its output fed to a pyte screen."""

    def __init__(self, args, rows=25, cols=80, cwd=None):
        import pexpect
        import pyte
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("LINES", None)
        env.pop("COLUMNS", None)
        self.screen = blink_screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.child = pexpect.spawn(DRIVER, args, env=env, dimensions=(rows, cols), cwd=cwd)

    def pump(self, quiet=0.15, limit=5.0):
        """Reads until the program has been quiet for `quiet` seconds."""
        import pexpect
        end = time.time() + limit
        while time.time() < end:
            try:
                data = self.child.read_nonblocking(65536, timeout=quiet)
            except pexpect.TIMEOUT:
                return
            except pexpect.EOF:
                return
            self.raw += data
            self.stream.feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, limit=10.0):
        end = time.time() + limit
        while time.time() < end:
            self.pump(quiet=0.05, limit=0.5)
            if text in self.text():
                return
        raise AssertionError("%r not on the screen:\n%s" % (text, self.text()))

    def wait_for_output(self, data, since, limit=10.0):
        """Waits until `data` is written after offset `since` of the output."""
        end = time.time() + limit
        while data not in self.raw[since:]:
            if time.time() > end:
                raise AssertionError("%r was not written" % data)
            self.pump(quiet=0.05, limit=0.5)

    def find(self, text):
        for row, line in enumerate(self.screen.display):
            col = line.find(text)
            if col >= 0:
                return row, col
        raise AssertionError("%r not on the screen:\n%s" % (text, self.text()))

    def cell(self, row, col):
        return self.screen.buffer[row][col]

    def colours(self, row, col):
        """Foreground and background; pyte reports a bright foreground as bold."""
        c = self.cell(row, col)
        return ("bright" + c.fg if c.bold else c.fg), c.bg

    def send(self, keys):
        self.child.send(keys)
        self.pump()

    def modes(self):
        return termios.tcgetattr(self.child.child_fd)

    def finish(self):
        import pexpect
        self.child.expect(pexpect.EOF, timeout=10)
        self.raw += self.child.before or b""
        modes = self.modes()
        self.child.close()
        return self.child.exitstatus, self.child.signalstatus, modes


# Keys as xterm sends them in keypad-transmit mode.
UP, DOWN, ESC, ENTER = "\x1bOA", "\x1bOB", "\x1b", "\r"


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def assertRestored(self, modes):
        lflag = modes[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO,
                        "the terminal was not given back in its first state")

    def test_colour_run_error_menu_prompt(self):
        t = Term([], cwd=self.tmp.name)
        t.wait_for(" ERROR ")
        row, col = t.find("Something went wrong")
        self.assertEqual(t.colours(row, col), ("brightwhite", "red"))  # 4Fh
        shadow = t.cell(row, t.screen.display[row].rfind("║") + 2)
        self.assertEqual(shadow.bg, "black")  # the shadow darkens the background
        before = len(t.raw)
        t.send(ENTER)  # only Esc closes the error window; other keys ring the bell
        t.wait_for_output(b"\x07", before)
        self.assertIn(" ERROR ", t.text())
        t.send(ESC)
        t.wait_for("Choice number 1")
        row, col = t.find("Choice number 1")
        self.assertEqual(t.colours(row, col), ("black", "white"))  # F0h: blinking
        self.assertIn((row, col), t.screen.blinking)
        self.assertNotIn((row + 1, col), t.screen.blinking)
        row, col = t.find("Choice number 2")
        self.assertEqual(t.colours(row, col), ("brightwhite", "black"))
        t.send(DOWN)
        t.send(DOWN)
        t.send(" ")  # checks the third item and moves on
        t.wait_for("Choice number 3      YES")
        t.send(ENTER)
        t.wait_for(" Your name: ")
        t.send("Ada")
        t.wait_for("Ada")
        t.send(ENTER)
        t.wait_for("Chosen: 3")
        self.assertIn("Checked: 2", t.text())
        self.assertIn("Name: Ada", t.text())
        t.send("x")
        code, sig, modes = t.finish()
        self.assertEqual((code, sig), (13, None))
        self.assertRestored(modes)

    def test_mono_scheme_and_ctrl_c(self):
        t = Term(["/mono"], cwd=self.tmp.name)
        t.wait_for(" ERROR ")
        row, col = t.find("Something went wrong")
        self.assertEqual(t.colours(row, col), ("brightwhite", "black"))  # 0Fh, no shadow
        t.send("\x03")  # Ctrl-C: the break key
        t.wait_for("Do you wish to terminate installation (Y/N)?")
        t.send("y")
        code, sig, modes = t.finish()
        self.assertEqual((code, sig), (0, None))
        self.assertRestored(modes)

    def test_terminal_given_back_after_a_signal(self):
        t = Term([], cwd=self.tmp.name)
        t.wait_for(" ERROR ")
        t.child.kill(signal.SIGTERM)
        code, sig, modes = t.finish()
        self.assertEqual((code, sig), (128 + signal.SIGTERM, None))  # as a shell reports it
        self.assertRestored(modes)

    def test_small_terminal_gets_a_message(self):
        t = Term([], rows=20, cols=70, cwd=self.tmp.name)
        t.wait_for("at least 80 columns and 25 lines")
        t.child.setwinsize(25, 80)
        t.screen.resize(25, 80)
        t.send("")
        t.wait_for(" ERROR ")
        t.child.kill(signal.SIGTERM)
        t.finish()

    def test_recorded_keys_replay_headless(self):
        record = os.path.join(self.tmp.name, "keys.txt")
        t = Term(["--record", record], cwd=self.tmp.name)
        t.wait_for(" ERROR ")
        t.send(ESC)
        t.wait_for("Choice number 1")
        t.send("\x1b[B")  # Down outside keypad-transmit mode
        t.send("\x1bi")  # Alt+I shows the stored message and is not a key of the menu
        t.wait_for("Alt+I brought you here")
        t.send("q")
        t.send(ENTER)
        t.wait_for(" Your name: ")
        t.send("Bo{b")
        t.send(ENTER)
        t.wait_for("Chosen: 1")
        t.send(ENTER)
        code, _, _ = t.finish()
        self.assertEqual(code, 11)
        with open(record, encoding="utf-8") as f:
            script = f.read()
        self.assertEqual(script, "{Esc}{Down}{Alt+I}q{Enter}\nBo{{b{Enter}\n{Enter}\n")
        replay = subprocess.run([DRIVER, "--keys", record], cwd=self.tmp.name,
                                capture_output=True, timeout=30)
        self.assertEqual(replay.returncode, 11, replay.stderr.decode(errors="replace"))


class HeadlessTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def run_driver(self, *args):
        return subprocess.run([DRIVER, *args], cwd=self.tmp.name, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30)

    def test_key_script_and_screen_transcript(self):
        screens = os.path.join(self.tmp.name, "screens.txt")
        r = self.run_driver("--keys-text", "{Esc}{Down}{Down} {Enter}Ada{Enter}x",
                            "--screens", screens)
        self.assertEqual(r.returncode, 13, r.stderr.decode(errors="replace"))
        with open(screens, encoding="utf-8") as f:
            transcript = f.read()
        blocks = transcript.split("=== screen ")[1:]
        self.assertEqual(len(blocks), 11)
        self.assertTrue(blocks[0].startswith("1, next {Esc}\n"))
        self.assertIn("╔═════════════ ERROR ═══════════════╗", blocks[0])
        self.assertIn("║ Something went wrong, on purpose. ║", blocks[0])
        self.assertTrue(blocks[4].startswith("5, next {Enter}\n"))
        self.assertIn("█  Choice number 3      YES █", blocks[4])
        self.assertEqual(len(blocks[0].splitlines()), 26)  # the header and 25 rows
        self.assertIn("║ Chosen: 3       ║", blocks[9])
        # The screen the run ended on closes the transcript.
        self.assertTrue(blocks[10].startswith("11, the run ended: finished\n"))

    def test_used_up_script_ends_with_124_and_the_last_screen(self):
        log = os.path.join(self.tmp.name, "log.txt")
        r = self.run_driver("--keys-text", "{Enter}{Esc}{PgDn}", "--log", log)
        self.assertEqual(r.returncode, 124)
        err = r.stderr.decode("utf-8")
        self.assertIn("=== screen 4, the key script is used up", err)
        self.assertIn("Choice number 13", err)
        with open(log, "rb") as f:
            # DOS standard output and error: the " \b" of the video
            # detection and the bell for a wrong key.
            self.assertEqual(f.read(), b" \b\a")

    def test_key_file_with_lines_and_media_commands(self):
        disk1 = os.path.join(self.tmp.name, "d1")
        disk2 = os.path.join(self.tmp.name, "d2")
        os.mkdir(disk1)
        os.mkdir(disk2)
        keys = os.path.join(self.tmp.name, "keys.txt")
        with open(keys, "w", encoding="utf-8") as f:
            f.write("{Esc}\n{swap A}{Down}{Enter}\n{media A 1}Bob{Enter}\n{Enter}\n")
        r = self.run_driver("--floppy", "A=%s,%s" % (disk1, disk2), "--keys", keys)
        self.assertEqual(r.returncode, 11, r.stderr.decode(errors="replace"))

    def test_bad_scripts_are_refused(self):
        for args, message in (
            (("--keys-text", "{Nope}"), "unknown key or command {Nope}"),
            (("--keys-text", "{swap C}{Enter}"), "{swap C}"),
            (("--keys", os.path.join(self.tmp.name, "none.txt")), "cannot be read"),
        ):
            r = self.run_driver(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(message, r.stderr.decode(), args)

    def test_standard_output_goes_to_the_screen_once_it_is_set_up(self):
        # The driver's vinit writes " \b" to standard error: on the virtual
        # console, not on the host's.
        r = self.run_driver("--keys-text", "")
        self.assertEqual(r.returncode, 124)
        self.assertFalse(r.stderr.startswith(b" \b"))


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv[1])
    suite = {"terminal": TerminalTest, "headless": HeadlessTest}[sys.argv[2]]
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
