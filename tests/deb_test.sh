#!/bin/sh
# The Debian package of `make deb`: CPack builds it from this build folder
# into a scratch folder; lintian finds no error in it; dpkg-deb shows what it
# holds and what it depends on; unpacked into a scratch root, its programs
# answer --version, the installer finds its DOS tools in their folder, and
# the demo it ships installs headless from there.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISKSET_BIN
(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.txt") || {
  cat "$work/cpack.txt"; exit 1; }
deb=$(ls "$work"/out/diskset_*.deb)

lintian --fail-on error --info "$deb" > "$work/lintian.txt" || {
  echo "lintian finds errors:"; cat "$work/lintian.txt"; exit 1; }
cat "$work/lintian.txt"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' > "$work/contents.txt"
doc=/usr/share/doc/diskset
for f in /usr/bin/diskset-install /usr/bin/diskpack \
         /usr/libexec/diskset/cardset /usr/libexec/diskset/winprobe /usr/libexec/diskset/treedel \
         /usr/share/man/man1/diskset-install.1.gz /usr/share/man/man1/diskpack.1.gz \
         /usr/share/man/man1/cardset.1.gz /usr/share/man/man1/winprobe.1.gz \
         /usr/share/man/man1/treedel.1.gz /usr/share/man/man5/diskset-machine.5.gz \
         /usr/share/man/man5/diskset-keys.5.gz \
         $doc/copyright $doc/changelog.gz $doc/README.md $doc/script-guide.md \
         $doc/examples/demo/INSTALL.DAT $doc/examples/demo/diskset.toml \
         $doc/examples/demo/src/MANUAL.TXT; do
  grep -qx "$f" "$work/contents.txt" || { echo "missing: $f"; cat "$work/contents.txt"; exit 1; }
done
# Nothing in the PATH under a name another package may want.
for f in install cardset winprobe treedel; do
  if grep -qx "/usr/bin/$f" "$work/contents.txt"; then echo "/usr/bin/$f is installed"; exit 1; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in libncursesw6 mtools libpng16-16; do
  case "$depends" in *"$p"*) ;; *) echo "Depends lacks $p: $depends"; exit 1 ;; esac
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case "$maintainer" in *localhost*|*example*|"") echo "no real maintainer: $maintainer"; exit 1 ;; esac
version=$(dpkg-deb -f "$deb" Version)

root=$work/root
dpkg-deb -x "$deb" "$root"
head -n 1 "$root$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
gzip -dc "$root$doc/changelog.gz" | head -n 1 | grep -q "^diskset ($version) "
for p in bin/diskset-install bin/diskpack libexec/diskset/cardset libexec/diskset/winprobe \
         libexec/diskset/treedel; do
  line=$("$root/usr/$p" --version)
  [ "$line" = "$(basename "$p") (diskset) $version" ] || { echo "$p --version: $line"; exit 1; }
done
banner=$("$root/usr/bin/diskset-install" -v)
case "$banner" in *[Vv]ersion*) ;; *) echo "unexpected banner: $banner"; exit 1 ;; esac

# The installer runs its tools from /usr/libexec/diskset: WINPROBE's exit
# code 1 (Windows in enhanced mode) becomes the script's return value; a
# tool not found would give -1 (255).
mkdir -p "$work/spawn/a" "$work/spawn/c"
cat > "$work/spawn/a/INSTALL.DAT" <<'DAT'
@DefineProject @Name = "Spawn" @Version = "1" @OutDrive = C @Subdir = "\\S" @EndProject
@ReturnValue(@SPAWN("WINPROBE"))
DAT
printf '[windows]\nal = 3\n' > "$work/spawn/pc.toml"
code=0
"$root/usr/bin/diskset-install" --machine "$work/spawn/pc.toml" --drive "A=$work/spawn/a" \
    --drive "C=$work/spawn/c" --keys-text '' > "$work/spawn/out.txt" 2>&1 || code=$?
[ "$code" = 1 ] || { echo "WINPROBE from the package: exit code $code"; cat "$work/spawn/out.txt"; exit 1; }

# The demo the package ships, built and installed with the package's programs.
sh "$here/demo_test.sh" "$root/usr/bin" "$root$doc/examples/demo"
echo "package holds what it should: $(basename "$deb")"
