#!/bin/sh
# The demo of `make demo`, run headless: diskpack builds the three disks
# from samples/demo, the installer runs them with a key script that answers
# the menus and changes the disks, and every file must arrive on C: as its
# source is, byte for byte, with its date. The script runs with its own
# CR LF line ends and again with LF line ends.
set -eu
bin=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The keys: the welcome screen, the group menu (all three parts, as
# offered), the extras (Y marks both), the drive and directory as offered,
# disk 2 and disk 3 when the manual and the mixer need them, disk 1 again
# for the last screen, and that screen.
keys='x{Enter}Y{Enter}{Enter}{Enter}{swap A}x{swap A}x{swap A}xx'

run_demo() {  # $1: the manifest's folder
  rm -rf "$work/disks" "$work/c"
  mkdir "$work/c"
  "$bin/diskpack" build "$1/diskset.toml" "$work/disks" > /dev/null 2>&1
  "$bin/diskset-install" \
      --floppy "A=$work/disks/DISK1,$work/disks/DISK2,$work/disks/DISK3" \
      --drive "C=$work/c" --keys-text "$keys" --screens "$work/screens.txt" \
      2> "$work/err.txt" || { echo "installer exit code $?"; cat "$work/err.txt"; exit 1; }
  grep -qF "Welcome to the Demo Sound Card Drivers 1.0 installation." "$work/screens.txt"
  grep -qF '"Disk 2" version: 1.0 in drive A:' "$work/screens.txt"
  grep -qF 'The Demo Sound Card Drivers are installed in C:\DEMO.' "$work/screens.txt"
  python3 - "$samples/src" "$work/c/DEMO" <<'PY'
import os, sys
src, out = sys.argv[1], sys.argv[2]
want = {"README.TXT": "README.TXT", "MANUAL.TXT": "MANUAL.TXT", "MIXER.EXE": "MIXER.EXE",
        "UTIL.COM": "UTIL.COM", "DRIVERS/SNDDRV.SYS": "SNDDRV.SYS",
        "DRIVERS/MIDI.DRV": "MIDI.DRV", "DRIVERS/DRIVERS.TXT": "DRIVERS.TXT",
        "SONGS/JAZZ.MID": "JAZZ.MID", "SONGS/ROCK.MID": "ROCK.MID",
        "SONGS/WALTZ.MID": "WALTZ.MID"}
got = sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)
if got != sorted(want):
    sys.exit("installed files: %s" % got)
for dest, name in want.items():
    s, d = os.path.join(src, name), os.path.join(out, dest)
    if open(s, "rb").read() != open(d, "rb").read():
        sys.exit("%s differs from its source" % dest)
    # DOS keeps times in 2-second steps.
    if int(os.stat(s).st_mtime) // 2 * 2 != int(os.stat(d).st_mtime):
        sys.exit("%s is not dated as its source" % dest)
PY
}

run_demo "$samples"
# The same demo from a script with LF line ends.
mkdir "$work/lf"
cp -p "$samples/diskset.toml" "$work/lf/"
ln -s "$(cd "$samples" && pwd)/src" "$work/lf/src"
tr -d '\r' < "$samples/INSTALL.DAT" > "$work/lf/INSTALL.DAT"
run_demo "$work/lf"
echo "demo installed"
