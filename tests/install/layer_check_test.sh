#!/bin/sh
# The build's layer check refuses a file of ops that includes the platform
# layer directly (a skipped floor), naming the file and the layer, and lets
# cli include the platform's process calls but nothing else of it.
# Usage: layer_check_test.sh CMAKE LAYERS CHECK_SCRIPT
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/ops" "$work/src/io" "$work/src/cli"
printf '#include "io/file.h"\n' >"$work/src/ops/fine.cc"
printf '#include "platform/platform.h"\n' >"$work/src/ops/skips.cc"
printf '#include "platform/process.h"\n' >"$work/src/cli/fine.cc"
printf '#include "platform/platform.h"\n' >"$work/src/cli/skips.cc"
if "$1" -DSOURCE_DIR="$work/src" "-DLAYERS=$2" -P "$3" 2>"$work/err"; then
  echo "the check passed a skipped floor"
  exit 1
fi
for layer in ops cli; do
  grep -q "src/$layer/skips.cc: #include \"platform/platform.h\": the $layer layer does not use platform" \
    "$work/err" || { cat "$work/err"; exit 1; }
done
if grep -q fine.cc "$work/err"; then cat "$work/err"; exit 1; fi
echo "the layer check refuses a skipped floor"
