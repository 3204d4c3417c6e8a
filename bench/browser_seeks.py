#!/usr/bin/python3
"""Where seeks land, and what plays, in headless Chromium.

Usage: bench/browser_seeks.py [--chromium /usr/bin/chromium] [--modules DIR]
                              [--play] [--chapters 2-20] BOOK MEMBER...

BOOK is played by bench/browser_seeks.mjs (which needs node and puppeteer-core;
--modules is the folder whose node_modules holds it). MEMBER... are the files
joined into BOOK, in order: their own decodes (ffmpeg, mono, 44.1 kHz) laid end
to end are where the recorded sound is looked for. Each chapter (from ffprobe's
chapter list, else the members' lengths) is sought 2 s past its start; the
error is where the sound then heard lies in the members' decodes, less the
time sought (negative: early). With --play the book is also played from the
start to its end, in real time, and the first and last sound heard is located
(--chapters 0-0 seeks none). Chromium's length shown, its events (errors,
end) and its media log are printed too.
Needs Debian's ffmpeg and python3-numpy.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 44100


def decode(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar",
                          str(RATE), "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype="<f4")


def chapter_starts(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_chapters", path],
                         capture_output=True, text=True, check=True).stdout
    return [float(c["start_time"]) for c in json.loads(out)["chapters"]]


class Reference:
    """The members' decodes end to end, searched by cross-correlation."""

    def __init__(self, members):
        parts = [decode(m) for m in members]
        self.starts = np.cumsum([0] + [len(p) for p in parts]) / RATE
        self.signal = np.concatenate(parts).astype(np.float64)
        self.size = 1 << int(np.ceil(np.log2(len(self.signal) + RATE)))
        self.spectrum = np.fft.rfft(self.signal, self.size)
        self.energy = np.concatenate([[0.0], np.cumsum(self.signal ** 2)])

    def locate(self, snippet):
        """Returns (member index, seconds into it, normalized correlation) of the snippet."""
        n = len(snippet)
        corr = np.fft.irfft(self.spectrum * np.conj(np.fft.rfft(snippet, self.size)), self.size)
        corr = corr[: len(self.signal) - n + 1]
        window = np.sqrt(self.energy[n:] - self.energy[:-n]) * np.linalg.norm(snippet) + 1e-12
        score = corr / window
        at = int(np.argmax(score))
        member = int(np.searchsorted(self.starts, at / RATE, side="right")) - 1
        return member, at / RATE - self.starts[member], float(score[at])


def onset(samples):
    """The first sample heard (the recording starts in silence)."""
    loud = np.flatnonzero(np.abs(samples) > 1e-4)
    return int(loud[0]) if len(loud) else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--modules", default=None)
    parser.add_argument("--play", action="store_true")
    parser.add_argument("--capture", type=float, default=1.0, help="seconds recorded per seek")
    parser.add_argument("--chapters", default="2-", help="chapter numbers sought, e.g. 2-20")
    parser.add_argument("book")
    parser.add_argument("members", nargs="+")
    args = parser.parse_args()

    ref = Reference(args.members)
    # Where each member's sound is in the book: at its chapter mark (within a
    # frame), else behind the members before it.
    starts = chapter_starts(args.book) or list(ref.starts[:-1])
    if len(starts) != len(args.members):
        sys.exit(f"{args.book} has {len(starts)} chapters for {len(args.members)} members")

    def heard(snippet):
        member, offset, score = ref.locate(snippet)
        return starts[member] + offset, member + 1, score

    low, _, high = args.chapters.partition("-")
    chosen = range(int(low or 1), int(high or len(starts)) + 1)
    targets = [starts[k - 1] + 2.0 for k in chosen if 1 <= k <= len(starts)]
    with tempfile.TemporaryDirectory() as tmp:
        command = ["node", os.path.join(here, "browser_seeks.mjs"), "--chromium", args.chromium,
                   "--seeks", ",".join(f"{t:.6f}" for t in targets), "--out",
                   os.path.join(tmp, "rec"), args.book]
        command[2:2] = ["--capture", str(args.capture)]
        if args.modules:
            command[2:2] = ["--modules", args.modules]
        if args.play:
            command.insert(2, "--play")
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"browser_seeks.mjs failed:\n{done.stderr}")
        run = json.loads(done.stdout.splitlines()[-1])
        print(f"{os.path.basename(args.book)}: duration shown {run.get('duration')} s; members "
              f"{ref.starts[-1]:.3f} s")
        changes = [e for e in run["events"] if e["what"] == "durationchange" and e["at"] > 1]
        if changes:
            print(f"  length shown changed {len(changes)} times during playback, from "
                  f"{changes[0]['time']:.2f} s on, to {changes[-1]['duration']} s")
        for event in run["events"]:
            if event["what"] != "durationchange":
                print("  event:", json.dumps(event))
        errors = []
        for k, seek in zip(chosen, run.get("seeks", [])):
            samples = np.fromfile(seek["samples"], dtype="<f4").astype(np.float64)
            first = onset(samples)
            if first is None:
                print(f"  chapter {k}: sought {seek['target']:.3f} s, nothing heard")
                continue
            skip = int(0.1 * RATE)  # past any ramp as playback starts
            snippet = samples[first + skip: first + skip + RATE // 2]
            if len(snippet) < RATE // 2:
                print(f"  chapter {k}: sought {seek['target']:.3f} s, sound only after "
                      f"{first / RATE:.2f} s")
                continue
            at, member, score = heard(snippet)
            error = at - skip / RATE - seek["target"]
            errors.append(error)
            quiet = f", after {first / RATE:.2f} s of silence" if first > RATE // 10 else ""
            print(f"  chapter {k}: sought {seek['target']:.3f} s, heard {at - skip / RATE:.3f} s "
                  f"(member {member}), error {error:+.3f} s{quiet}, match {score:.2f}")
        if errors:
            print(f"  seek error {min(errors):+.3f} .. {max(errors):+.3f} s over {len(errors)} chapters")
        if run.get("played"):
            samples = np.fromfile(run["played"], dtype="<f4").astype(np.float64)
            loud = np.flatnonzero(np.abs(samples) > 1e-4)
            if len(loud):
                head = samples[loud[0] + RATE // 10: loud[0] + RATE // 10 + RATE // 2]
                tail = samples[max(loud[-1] - RATE, loud[0]): loud[-1] - RATE // 2]
                first_at = heard(head)[0] - 0.1
                last_at, member, score = heard(tail)
                print(f"  played {len(loud) and (loud[-1] - loud[0]) / RATE:.2f} s of sound, "
                      f"from {first_at:.2f} s to about {last_at + 1:.2f} s of the book's "
                      f"{starts[-1] + ref.starts[-1] - ref.starts[-2]:.2f} s (last heard: member {member}, match {score:.2f}); "
                      f"ended at currentTime {run.get('end')}, duration then {run.get('endDuration')}")
            else:
                print("  played nothing")
        for line in dict.fromkeys(run.get("media", [])):
            if not line.startswith("debug:"):
                print("  media log:", line)
        for line in run.get("logs", []):
            if "favicon" not in line and "404" not in line:
                print("  console:", line)


if __name__ == "__main__":
    sys.exit(main())
