#!/usr/bin/python3
"""Compares sonlink with the plain tools a user knows, as ratios of one run.

Usage: bench/bench.py [--sonlink build/sonlink] [--dir /dev/shm] [--runs 7] [--only NAME...]

Each comparison alternates runs of sonlink and of the reference command on the
same files and reports the median wall-time ratio and sonlink's peak resident
memory. Files are made on tmpfs (/dev/shm) by default: there the ratio shows
the program, not the disk's writeback.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024


def timed(command, cwd, shell=False):
    """Runs a command; returns (seconds, peak RSS in KiB).

    The peak comes from GNU time, which starts the command from a small
    process: a child forked from Python would report Python's own size.
    """
    rss_file = os.path.join(cwd, ".rss")
    if not shell:
        command = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + command
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, shell=shell)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {command}: {result.stderr.decode()}")
    rss = 0
    if not shell:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
    return elapsed, rss


def make_file(path, size):
    block = os.urandom(MiB)
    with open(path, "wb") as f:
        for _ in range(size // MiB):
            f.write(block)
        f.write(block[: size % MiB])


def compare(name, runs, cwd, sonlink_cmd, reference_cmd, before=None):
    ratios, rss = [], 0
    for _ in range(runs):
        if before:
            before()
        ref, _ = timed(reference_cmd, cwd, shell=True)
        if before:
            before()
        own, peak = timed(sonlink_cmd, cwd)
        ratios.append(own / ref)
        rss = max(rss, peak)
    median = statistics.median(ratios)
    print(f"| {name} | {median:.2f} | {min(ratios):.2f} | {max(ratios):.2f} | {rss / 1024:.1f} |")
    sys.stdout.flush()
    return median, rss


def remove(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonlink", default="build/sonlink")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    sonlink = os.path.abspath(args.sonlink)
    work = tempfile.mkdtemp(prefix="sonlink-bench-", dir=args.dir)
    want = lambda name: not args.only or name in args.only
    try:
        print("| comparison | median ratio | min | max | sonlink peak RSS (MiB) |")
        print("|---|---|---|---|---|")
        inputs = [f"in{i}.mp3" for i in range(4)]
        if want("rezi") or want("list") or want("add"):
            for name in inputs:
                make_file(os.path.join(work, name), 256 * MiB)
        out = os.path.join(work, "out_SONLINK.mp3")
        ref = os.path.join(work, "ref.mp3")
        if want("rezi"):
            compare("rezi 4 x 256 MiB vs cat", args.runs, work, [sonlink, "out"] + inputs,
                    f"cat {' '.join(inputs)} > ref.mp3", before=lambda: remove(out, ref))
        if want("rezi255"):
            small = [f"s{i:03}.mp3" for i in range(255)]
            for name in small:
                make_file(os.path.join(work, name), 64 * 1024)
            compare("rezi 255 x 64 KiB vs cat", args.runs, work, [sonlink, "many"] + small,
                    f"cat {' '.join(small)} > ref.mp3",
                    before=lambda: remove(os.path.join(work, "many_SONLINK.mp3"), ref))
        # Later comparisons build on a 1 GiB wrapped file.
        if want("list") or want("add"):
            if not os.path.exists(out):
                timed([sonlink, "out"] + inputs, work)
        if want("list"):
            compare("list 1 GiB (with checksum) vs cksum", args.runs, work,
                    [sonlink, "-l", "out_SONLINK.mp3"], "cksum out_SONLINK.mp3")
        if want("add"):
            make_file(os.path.join(work, "new.mp3"), 256 * MiB)
            pristine = os.path.join(work, "pristine.mp3")
            shutil.copy(out, pristine)
            restore = lambda: (remove(ref), shutil.copy(pristine, out))
            compare("add 256 MiB to 1 GiB vs cat", args.runs, work,
                    [sonlink, "-a", "out_SONLINK.mp3", "new.mp3"],
                    "cat out_SONLINK.mp3 new.mp3 > ref.mp3", before=restore)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
