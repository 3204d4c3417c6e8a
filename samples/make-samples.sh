#!/bin/sh
# Regenerates the bundled sample MP3s from synthesized tones.
# Needs Debian's sox and lame. Each sample plays for two seconds.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() { # name frequency rate channels
  sox -n -r "$3" -c "$4" -b 16 "$tmp/$1.wav" synth 2 sine "$2" fade 0.05 2 0.05 vol 0.5
}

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
