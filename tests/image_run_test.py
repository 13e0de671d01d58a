#!/usr/bin/env python3
"""Whole runs of `diskset-install` on floppy images given with ,rw: what a
signal or a kill during the write-back leaves in the image, a write-back
that fails, and images refused before the run. The images are made here
with mtools and dosfstools; a slowed or failing mcopy is a shell script put
first on PATH.

Usage: image_run_test.py DISKSET_INSTALL
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

INSTALL = None

# The script copies C:\SRC\*.TXT onto the disk it runs from.
SCRIPT = (
    "@DefineProject\r\n @Name = \"Demo\"\r\n @Version = \"1.0\"\r\n @OutDrive = C\r\n"
    " @Subdir = \"\\\\DEMO\"\r\n@EndProject\r\n"
    "@Copy(\"C:\\\\SRC\\\\*.TXT\", \"A:\\\\\")\r\n"
)

# mcopy as the installer runs it: slowed (SHIM_SLOW seconds) and failing
# for names holding SHIM_FAIL, when it writes into the image's copy.
SHIM = """#!/bin/sh
case "$*" in
  *.diskset-*)
    [ -n "$SHIM_SLOW" ] && sleep "$SHIM_SLOW"
    case "$*" in *"${SHIM_FAIL:-//}"*) echo "mcopy: refused by the test" >&2; exit 1;; esac;;
esac
exec %s "$@"
"""


def tool(*argv):
    subprocess.run(argv, check=True, capture_output=True)


class ImageRun(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="image-run-")
        self.tmp = os.path.join(self.root, "tmp")  # where the installer unpacks
        self.c = os.path.join(self.root, "c")
        shim = os.path.join(self.root, "shim")
        for d in (self.tmp, os.path.join(self.c, "SRC"), shim):
            os.makedirs(d)
        with open(os.path.join(shim, "mcopy"), "w") as f:
            f.write(SHIM % shutil.which("mcopy"))
        os.chmod(os.path.join(shim, "mcopy"), 0o755)
        self.env = dict(os.environ, TMPDIR=self.tmp, PATH=shim + ":" + os.environ["PATH"])
        self.img = os.path.join(self.root, "disk1.img")
        script = os.path.join(self.root, "INSTALL.DAT")
        with open(script, "w", newline="") as f:
            f.write(SCRIPT)
        tool("mformat", "-C", "-f", "1440", "-v", "DISK 1", "-i", self.img, "::")
        tool("mcopy", "-i", self.img, script, "::/")

    def tearDown(self):
        shutil.rmtree(self.root)

    def source(self, name, text):
        with open(os.path.join(self.c, "SRC", name), "w") as f:
            f.write(text)

    def start(self, *extra, **env):
        argv = [INSTALL, "--floppy", "A=%s,rw" % self.img, "--drive", "C=" + self.c,
                "--keys-text", "x"] + list(extra)
        return subprocess.Popen(argv, env=dict(self.env, **env), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def on_disk(self, name):
        r = subprocess.run(["mtype", "-i", self.img, "::/" + name], capture_output=True)
        return r.stdout.decode() if r.returncode == 0 else None

    def test_a_signal_during_the_write_back_leaves_the_image_old_or_new(self):
        self.source("BIG.TXT", "new text " * 60000)
        with open(self.img, "rb") as f:
            old = f.read()
        copy = os.path.join(self.root, ".disk1.img.diskset-")
        for sig, finished in ((signal.SIGTERM, True), (signal.SIGHUP, True),
                              (signal.SIGKILL, False)):
            with self.subTest(signal=sig.name):
                with open(self.img, "wb") as f:
                    f.write(old)
                run = self.start(SHIM_SLOW="1")
                deadline = time.time() + 30
                while not any(os.path.join(self.root, n).startswith(copy)
                              for n in os.listdir(self.root)):
                    self.assertIsNone(run.poll(), run.stderr.read() if run.poll() else "")
                    self.assertLess(time.time(), deadline, "no write-back began")
                    time.sleep(0.02)
                run.send_signal(sig)
                _, said = run.communicate(timeout=60)
                # A signal the write-back held ends the run as a shell reports it.
                self.assertEqual(run.returncode, 128 + sig if finished else -sig)
                with open(self.img, "rb") as f:
                    now = f.read()
                if finished:
                    self.assertEqual(self.on_disk("BIG.TXT"), "new text " * 60000)
                    self.assertIn("SIG%s came while '%s' was written back; the write-back was "
                                  "finished first" % (sig.name[3:], self.img), said)
                    self.assertEqual(os.listdir(self.tmp), [], "what was unpacked is removed")
                else:
                    self.assertEqual(now, old)
                fsck = subprocess.run(["/sbin/fsck.fat", "-n", self.img], capture_output=True)
                self.assertEqual(fsck.returncode, 0, fsck.stdout)
        # A copy the kill left beside the image goes with the next write-back.
        run = self.start()
        run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".disk1")], [])
        self.assertEqual(os.listdir(self.tmp), [], "and what the kill left unpacked")

    def test_a_failed_write_back_fails_the_run_after_writing_what_it_can(self):
        self.source("BAD.TXT", "refused")
        self.source("GOOD.TXT", "written")
        result = os.path.join(self.root, "result.json")
        run = self.start("--result", result, SHIM_FAIL="BAD.TXT")
        _, said = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 1, said)
        with open(result) as f:
            r = json.load(f)
        self.assertEqual(r["ending"], "error")
        self.assertEqual(r["exit_code"], 1)
        self.assertIn("'%s' could not be written back whole (BAD.TXT: mcopy: mcopy: refused "
                      "by the test)" % self.img, r["message"])
        self.assertIn("its files as DOS left them are kept in ", said)
        self.assertEqual(self.on_disk("GOOD.TXT"), "written")
        self.assertIsNone(self.on_disk("BAD.TXT"))

    def test_images_that_cannot_be_used_stop_the_run_before_it_starts(self):
        shared = os.path.join(self.root, "shared.img")
        os.symlink(self.img, shared)
        cross = os.path.join(self.root, "cross.img")
        tool("mformat", "-C", "-f", "720", "-i", cross, "::")
        for name in ("ONE.BIN", "TWO.BIN"):
            self.source(name, name * 600)
            tool("mcopy", "-i", cross, os.path.join(self.c, "SRC", name), "::/")
        with open(cross, "r+b") as f:  # TWO.BIN's chain made ONE.BIN's
            f.seek(7 * 512)
            root = f.read(512)
            one, two = root.find(b"ONE     BIN"), root.find(b"TWO     BIN")
            f.seek(7 * 512 + two + 26)
            f.write(root[one + 26:one + 28])
        big = os.path.join(self.root, "big.img")
        tool("/sbin/mkfs.fat", "-C", big, "32768")
        for floppies, says in (
                (["A=%s,rw" % self.img, "B=%s,rw" % shared],
                 "drive B: '%s' is the image drive A: holds" % shared),
                (["A=" + cross], "drive A: '%s': damaged: " % cross),
                (["A=" + big], "drive A: '%s': not a floppy image" % big)):
            with self.subTest(says=says):
                result = os.path.join(self.root, "result.json")
                with open(result, "w") as f:
                    f.write('{"ending": "finished"}')  # an earlier run's
                argv = [INSTALL, "--keys-text", "x", "--result", result]
                for f in floppies:
                    argv += ["--floppy", f]
                r = subprocess.run(argv, env=self.env, capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
                self.assertEqual(os.listdir(self.tmp), [])
                with open(result, encoding="utf-8") as f:
                    document = json.load(f)
                self.assertEqual((document["ending"], document["exit_code"]), ("error", 2))
                self.assertIn(says, document["message"])


if __name__ == "__main__":
    INSTALL = sys.argv.pop(1)
    unittest.main()
