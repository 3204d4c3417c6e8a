#!/bin/sh
# The build's layer check refuses a file of ops that includes the platform
# layer directly (a skipped floor), naming the file and the layer.
# Usage: layer_check_test.sh CMAKE LAYERS CHECK_SCRIPT
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/ops" "$work/src/io"
printf '#include "io/file.h"\n' >"$work/src/ops/fine.cc"
printf '#include "platform/platform.h"\n' >"$work/src/ops/skips.cc"
if "$1" -DSOURCE_DIR="$work/src" "-DLAYERS=$2" -P "$3" 2>"$work/err"; then
  echo "the check passed a skipped floor"
  exit 1
fi
grep -q 'src/ops/skips.cc: #include "platform/platform.h": the ops layer does not use platform' \
  "$work/err" || { cat "$work/err"; exit 1; }
if grep -q fine.cc "$work/err"; then cat "$work/err"; exit 1; fi
echo "the layer check refuses a skipped floor"
