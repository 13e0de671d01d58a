#!/bin/sh
# The Debian package of `make deb`: CPack builds it from this build folder
# into a scratch folder, dpkg-deb shows what it holds and what it depends
# on, and the installer runs from a scratch root it is unpacked into.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.txt") || {
  cat "$work/cpack.txt"; exit 1; }
deb=$(ls "$work"/out/diskset_*.deb)
dpkg-deb -c "$deb" > "$work/contents.txt"
for f in bin/diskset-install bin/cardset bin/winprobe bin/treedel bin/diskpack \
         man1/diskset-install.1.gz man1/diskpack.1.gz man1/cardset.1.gz \
         man1/winprobe.1.gz man1/treedel.1.gz man5/diskset-machine.5.gz \
         man5/diskset-keys.5.gz; do
  grep -q "/usr/.*$f\$" "$work/contents.txt" || { echo "missing: $f"; cat "$work/contents.txt"; exit 1; }
done
# Nothing that would hide a host command.
if grep -q '/usr/bin/install$' "$work/contents.txt"; then echo "usr/bin/install shadows install(1)"; exit 1; fi
depends=$(dpkg-deb -f "$deb" Depends)
for p in libncursesw6 libtomlplusplus3 mtools libpng16-16; do
  case "$depends" in *"$p"*) ;; *) echo "Depends lacks $p: $depends"; exit 1 ;; esac
done
dpkg-deb -x "$deb" "$work/root"
version=$("$work/root/usr/bin/diskset-install" -v)
case "$version" in *[Vv]ersion*) ;; *) echo "unexpected banner: $version"; exit 1 ;; esac
echo "package holds what it should: $(basename "$deb")"
