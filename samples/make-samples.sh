#!/bin/sh
# Regenerates the bundled sample MP3s from synthesized tones.
# Needs Debian's sox and lame. Each sample plays for two seconds.
#
# With `--big-tag DIR` it writes big-tag.mp3 into DIR instead: one second of
# tone behind an ID3v2 tag of exactly 70,000 bytes, as large cover art makes
# it. The test suite builds it; it is not bundled, since a wrapped file that
# starts with it draws a playback warning.
#
# With `--books DIR` it writes the parts of small books into DIR, for the
# tests of joins made for players: cbr-1..4.mp3 (128 kbit/s), vbr-1..4.mp3
# (-V 4), mono-1..3.mp3 (22.05 kHz mono), cover-1..3.mp3 (CBR, the first with
# a 300,000-byte front cover), mixed-1..3.mp3 (44.1, 22.05 and 48 kHz) and
# free-1.mp3 (free format, 400 kbit/s).
# Every part has the album "The Book", the artist "A. Writer" and the title
# "Part N"; the parts differ in length.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() { # name frequency rate channels [seconds]
  sox -n -r "$3" -c "$4" -b 16 "$tmp/$1.wav" synth "${5:-2}" sine "$2" fade 0.05 "${5:-2}" 0.05 \
    vol 0.5
}

# The size of the ID3v2 tag at the start of file $1, header included.
tag_size() {
  od -An -tu1 -j6 -N4 "$1" | awk '{ print 10 + $1 * 2097152 + $2 * 16384 + $3 * 128 + $4 }'
}

if [ "${1:-}" = --big-tag ]; then
  out=$2
  tone t 392 44100 2 1
  lame --quiet -b 128 --pad-id3v2-size 0 "$tmp/t.wav" "$tmp/bare.mp3"
  pad=$((70000 - $(tag_size "$tmp/bare.mp3")))
  lame --quiet -b 128 --pad-id3v2-size "$pad" "$tmp/t.wav" "$out/big-tag.mp3"
  [ "$(tag_size "$out/big-tag.mp3")" -eq 70000 ]
  exit 0
fi

if [ "${1:-}" = --books ]; then
  out=$2
  # A picture of random bytes behind a JPEG signature, as lame takes it.
  printf '\377\330\377\340' >"$tmp/cover.jpg"
  head -c 299996 /dev/urandom >>"$tmp/cover.jpg"
  # part NUMBER WAV MP3 [lame options]
  part() {
    n=$1 wav=$2 mp3=$3
    shift 3
    lame --quiet "$@" --tl "The Book" --ta "A. Writer" --tt "Part $n" --tn "$n" "$wav" "$mp3"
  }
  for n in 1 2 3 4; do
    tone "p$n" $((300 + 60 * n)) 44100 2 $((3 + n))
    part $n "$tmp/p$n.wav" "$out/cbr-$n.mp3" -b 128
    part $n "$tmp/p$n.wav" "$out/vbr-$n.mp3" -V 4
  done
  for n in 1 2 3; do
    tone "m$n" $((300 + 60 * n)) 22050 1 $((3 + n))
    part $n "$tmp/m$n.wav" "$out/mono-$n.mp3" -b 48 -m m
    if [ $n -eq 1 ]; then
      part $n "$tmp/p$n.wav" "$out/cover-$n.mp3" -b 128 --ti "$tmp/cover.jpg"
    else
      part $n "$tmp/p$n.wav" "$out/cover-$n.mp3" -b 128
    fi
  done
  # A free-format stream, as lame writes one at 400 kbit/s.
  lame --quiet --freeformat -b 400 --tt "Part 1" "$tmp/p1.wav" "$out/free-1.mp3"
  tone x1 400 44100 2 4
  tone x2 500 22050 2 4
  tone x3 600 48000 2 4
  for n in 1 2 3; do
    part $n "$tmp/x$n.wav" "$out/mixed-$n.mp3" -b 128
  done
  exit 0
fi

cd "$(dirname "$0")"
tone a 440 44100 2
tone b 554 44100 2
tone c 659 44100 2
tone d 880 44100 2
tone e 330 44100 2
tone m 523 22050 1

# CBR with its LAME Info frame.
lame --quiet -b 128 "$tmp/a.wav" cbr.mp3
# VBR with its Xing frame.
lame --quiet -V 4 "$tmp/b.wav" vbr.mp3
# Mono at 22.05 kHz (MPEG-2).
lame --quiet -b 48 -m m "$tmp/m.wav" mono.mp3
# An ID3v2 tag in front.
lame --quiet -b 128 --id3v2-only --tt "Second Tone" --ta "Sample Artist" --tl "Samples" \
  --tn 2 "$tmp/c.wav" id3v2.mp3
# An ID3v1 tag at the end.
lame --quiet -b 128 --id3v1-only --tt "Third Tone" --ta "Sample Artist" --tl "Samples" \
  --tn 3 "$tmp/d.wav" id3v1.mp3
# No tag and no Info frame at all.
lame --quiet -b 128 -t "$tmp/e.wav" plain.mp3
ls -l ./*.mp3
