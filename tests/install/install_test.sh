#!/bin/sh
# Installs the build into a temporary prefix and runs the installed programs.
# Usage: install_test.sh BUILD_DIR SAMPLES_DIR
set -eu
build=$1
samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/sonlink bin/sonpart share/man/man1/sonlink.1.gz share/man/man1/sonpart.1.gz \
         share/doc/sonlink/copyright share/doc/sonlink/changelog.gz \
         share/bash-completion/completions/sonlink share/bash-completion/completions/sonpart; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

mkdir "$work/run" "$work/run/out"
cp "$samples/cbr.mp3" "$samples/vbr.mp3" "$work/run/"
cd "$work/run"
"$work/prefix/bin/sonlink" album cbr.mp3 vbr.mp3 >/dev/null
"$work/prefix/bin/sonlink" -l album_SONLINK.mp3 2>/dev/null | grep -qx vbr.mp3
"$work/prefix/bin/sonpart" -d out album_SONLINK.mp3 >/dev/null
cmp cbr.mp3 out/cbr.mp3
cmp vbr.mp3 out/vbr.mp3
echo "installed programs work"
