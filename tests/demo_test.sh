#!/bin/sh
# The demo of `make demo`, run headless: the disk set is built with diskpack
# from samples/demo, the installer runs it with a key script, and the files
# must arrive on C:.
set -eu
bin=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/diskpack" build "$samples/diskset.toml" "$work/disks" > /dev/null
mkdir "$work/c"
"$bin/diskset-install" --floppy "A=$work/disks/DISK1" --drive "C=$work/c" \
    --keys-text '{Esc}Ada{Enter}xx' --screens "$work/screens.txt" 2> "$work/err.txt" || {
  echo "installer exit code $?"; cat "$work/err.txt"; exit 1; }
grep -q "Hello Ada." "$work/screens.txt"
cmp "$samples/README.TXT" "$work/c/DEMO/README.TXT"
cmp "$samples/DRIVERS.TXT" "$work/c/DEMO/DRIVERS.TXT"
echo "demo installed"
