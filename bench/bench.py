#!/usr/bin/python3
"""Compares sonlink with the plain tools a user knows, as ratios of one run.

Usage: bench/bench.py [--sonlink build/sonlink] [--dir /dev/shm] [--disk-dir /var/tmp]
                      [--runs 11] [--only NAME...] [--report docs/benchmarks.md]

Each comparison alternates runs of sonlink and of the reference command on the
same files and reports the median wall-time ratio (sonlink / reference) and
sonlink's peak resident memory (from one more run under GNU time). Both sides
are started through the shell, as a user types them. Files are made on tmpfs (/dev/shm) by default:
there the ratio shows the programs, not the disk's writeback. The disk
comparison works in --disk-dir and syncs before every run, so that one run's
writeback does not fall into the next one's time.

With --report the table and a plot (docs/benchmarks.png, needs
python3-matplotlib) are written as a Markdown report.

Comparisons: rezi (4 x 256 MiB against cat), chapters (the same with -c against the
plain join, which the frame walk must not make cost more than 1.3 times), chapters2 and
chapters4 (the same with both held to 2 and 4 processors), rezidisk (the same on the disk),
rezi255 (255 x 64 KiB against cat), rezi255disk (the same on the disk), list (a 1 GiB wrapped file with its
checksum against cksum), add (256 MiB onto a 768 MiB wrapped file against
cat W N > T && mv T W, which replaces the old file too), split (sonpart of 30 members of
20 MiB against one dd per member), sizes (throughput
from 4 MiB to 1 GiB for the plot).
"""
import argparse
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024


def timed(command, cwd, shell=False):
    """Runs a command through the shell, as a user types it; returns seconds.

    A command given as a list is started with the shell's exec, so that it is
    timed the way the reference commands (which need the shell for their
    redirections) are: one shell start, then the program.
    """
    if not shell:
        command = "exec " + shlex.join(command)
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, shell=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {command}: {result.stderr.decode()}")
    return elapsed


def peak_rss(command, cwd):
    """Peak resident memory of one run, in KiB, from GNU time in a run of its own.

    GNU time starts the command from a small process: a child forked from
    Python would report Python's own size.
    """
    rss_file = os.path.join(cwd, ".rss")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + command, cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(rss_file) as f:
        return int(f.read().split()[-1])


# Inputs are MPEG audio as far as a player looks: MPEG-1 Layer III frames at
# 128 kbit/s and 44.1 kHz (417 bytes each) with random contents.
FRAME_HEADER = bytes([0xFF, 0xFB, 0x90, 0x64])
FRAME_SIZE = 417


def make_file(path, size):
    payload = os.urandom(MiB)
    step = FRAME_SIZE - len(FRAME_HEADER)
    block = b"".join(FRAME_HEADER + payload[i * step:(i + 1) * step]
                     for i in range(MiB // FRAME_SIZE))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            piece = block[: size - written]
            f.write(piece)
            written += len(piece)


def remove(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


class Bench:
    def __init__(self, sonlink, work, disk_work, runs):
        self.sonlink, self.work, self.disk_work, self.runs = sonlink, work, disk_work, runs
        self.rows = []  # (name, target, median, min, max, rss MiB)
        self.sizes = []  # (MiB, rezi, cat, list, cksum) throughputs in MiB/s

    def path(self, name, work=None):
        return os.path.join(work or self.work, name)

    def compare(self, name, sonlink_args, reference, before=None, target=None, work=None,
                program=None, prefix=()):
        """Alternating runs; returns (median ratio, median own s, median reference s).

        `program` (default sonlink) runs with `sonlink_args`, behind `prefix`
        (such as taskset), against the shell command `reference`.
        """
        work = work or self.work
        command = list(prefix) + [program or self.sonlink] + sonlink_args
        ratios, own_times, ref_times = [], [], []
        for _ in range(self.runs):
            if before:
                before()
            ref = timed(reference, work, shell=True)
            if before:
                before()
            own = timed(command, work)
            ratios.append(own / ref)
            own_times.append(own)
            ref_times.append(ref)
        if before:
            before()
        rss = peak_rss(command, work)
        median = statistics.median(ratios)
        row = (name, target, median, min(ratios), max(ratios), rss / 1024)
        self.rows.append(row)
        print(format_row(row), flush=True)
        return median, statistics.median(own_times), statistics.median(ref_times)

    def make_inputs(self, work=None):
        self.inputs = [f"in{i}.mp3" for i in range(4)]
        for name in self.inputs:
            if not os.path.exists(self.path(name, work)):
                make_file(self.path(name, work), 256 * MiB)

    def wrapped(self, count):
        """A wrapped file of `count` of the 256 MiB inputs."""
        self.make_inputs()
        name = f"w{count}_SONLINK.mp3"
        if not os.path.exists(self.path(name)):
            timed([self.sonlink, f"w{count}"] + self.inputs[:count], self.work)
        return name

    def rezi(self):
        self.make_inputs()
        out, ref = self.path("out_SONLINK.mp3"), self.path("ref.mp3")
        self.compare("join 4 x 256 MiB vs `cat`", ["out"] + self.inputs,
                     f"cat {' '.join(self.inputs)} > ref.mp3", lambda: remove(out, ref), 0.7)

    def chapters(self):
        self.make_inputs()
        book, out = self.path("book_SONLINK.mp3"), self.path("out_SONLINK.mp3")
        plain = shlex.join([self.sonlink, "out"] + self.inputs)
        self.compare("join -c 4 x 256 MiB vs plain join", ["-c", "book"] + self.inputs,
                     f"exec {plain} >/dev/null", lambda: remove(book, out), 1.3)

    def chapters_on(self, processors):
        """The -c join against the plain one with both held to `processors` processors."""
        self.make_inputs()
        book, out = self.path("book_SONLINK.mp3"), self.path("out_SONLINK.mp3")
        cpus = f"0-{processors - 1}"
        plain = shlex.join(["taskset", "-c", cpus, self.sonlink, "out"] + self.inputs)
        self.compare(f"join -c 4 x 256 MiB vs plain join, {processors} processors",
                     ["-c", "book"] + self.inputs, f"exec {plain} >/dev/null",
                     lambda: remove(book, out), prefix=("taskset", "-c", cpus))

    def chapters2(self):
        self.chapters_on(2)

    def chapters4(self):
        self.chapters_on(4)

    def split(self):
        """sonpart of 30 members of 20 MiB against one dd per member."""
        members = [f"m{i:02}.mp3" for i in range(30)]
        for name in members:
            if not os.path.exists(self.path(name)):
                make_file(self.path(name), 20 * MiB)
        timed([self.sonlink, "parts"] + members, self.work)
        os.makedirs(self.path("out"), exist_ok=True)
        os.makedirs(self.path("ref"), exist_ok=True)
        # The members' offsets from the listing: the index block comes first.
        listing = subprocess.run([self.sonlink, "-lv", "parts_SONLINK.mp3"], cwd=self.work,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
        sizes = [int(line.split()[1]) for line in listing.splitlines()
                 if line.strip()[:1].isdigit() and ")" in line.split()[0]]
        offset = os.path.getsize(self.path("parts_SONLINK.mp3")) - 1 - sum(sizes)
        dds = []
        for name, size in zip(members, sizes):
            dds.append(f"dd if=parts_SONLINK.mp3 of=ref/{name} bs=4M skip={offset} count={size} "
                       "iflag=skip_bytes,count_bytes status=none")
            offset += size

        def clear():
            for d in ("out", "ref"):
                for name in os.listdir(self.path(d)):
                    os.remove(os.path.join(self.path(d), name))

        sonpart = os.path.join(os.path.dirname(self.sonlink), "sonpart")
        self.compare("split 30 x 20 MiB vs one `dd` per member", ["-d", "out", "parts_SONLINK.mp3"],
                     " && ".join(dds), clear, 0.5, program=sonpart)
        clear()
        for name in members:
            remove(self.path(name))
        remove(self.path("parts_SONLINK.mp3"))

    def rezidisk(self):
        work = self.disk_work
        self.make_inputs(work)
        out, ref = self.path("out_SONLINK.mp3", work), self.path("ref.mp3", work)

        def before():
            remove(out, ref)
            os.sync()

        self.compare(f"join 4 x 256 MiB vs `cat`, on the disk ({filesystem(work)})",
                     ["out"] + self.inputs, f"cat {' '.join(self.inputs)} > ref.mp3", before,
                     None, work)
        # A join puts its output in place only once it is on the disk, which
        # `cat` alone does not: the target is set against the plain tools
        # doing the same.
        self.compare(f"join 4 x 256 MiB vs `cat > T && sync T && mv T F`, on the disk "
                     f"({filesystem(work)})", ["out"] + self.inputs,
                     f"cat {' '.join(self.inputs)} > T && sync T && mv T ref.mp3", before, 0.75,
                     work)

    def join_many(self, work, name, target, synced_target=None):
        """255 inputs of 64 KiB in `work` joined against cat."""
        small = [f"s{i:03}.mp3" for i in range(255)]
        for input_name in small:
            make_file(self.path(input_name, work), 64 * 1024)
        os.sync()  # no writeback of the new inputs during the runs
        out, ref = self.path("many_SONLINK.mp3", work), self.path("ref.mp3", work)
        self.compare(name, ["many"] + small, f"cat {' '.join(small)} > ref.mp3",
                     lambda: remove(out, ref), target, work)
        if work == self.disk_work:
            # Put in place once it is on the disk, as a join does.
            self.compare(name.replace("vs `cat`", "vs `cat > T && sync T && mv T F`"),
                         ["many"] + small, f"cat {' '.join(small)} > T && sync T && mv T ref.mp3",
                         lambda: remove(out, ref), synced_target, work)
        for input_name in small:
            remove(self.path(input_name, work))

    def rezi255(self):
        self.join_many(self.work, "join 255 x 64 KiB vs `cat`", 1.1)

    def rezi255disk(self):
        self.join_many(self.disk_work,
                       f"join 255 x 64 KiB vs `cat`, on the disk ({filesystem(self.disk_work)})",
                       None, 1.0)

    def list(self):
        wrapped = self.wrapped(4)
        self.compare("list 1 GiB (checksum) vs `cksum`", ["-l", wrapped], f"cksum {wrapped}",
                     target=0.3)

    def add(self):
        wrapped = self.wrapped(3)
        make_file(self.path("new.mp3"), 256 * MiB)
        pristine = self.path("pristine.mp3")
        shutil.copy(self.path(wrapped), pristine)
        restore = lambda: (remove(self.path("T")), shutil.copy(pristine, self.path(wrapped)))
        self.compare("add 256 MiB onto 768 MiB vs `cat W N > T && mv T W`",
                     ["-a", wrapped, "new.mp3"], f"cat {wrapped} new.mp3 > T && mv T {wrapped}",
                     restore, 0.75)
        remove(pristine)

    def sizes_sweep(self):
        for mib in (4, 16, 64, 256, 1024):
            make_file(self.path("one.mp3"), mib * MiB)
            out, ref = self.path("one_SONLINK.mp3"), self.path("ref.mp3")
            _, rezi, cat = self.compare(f"join 1 x {mib} MiB vs `cat`", ["-v", "one", "one.mp3"],
                                        "cat one.mp3 > ref.mp3", lambda: remove(out, ref))
            remove(out)
            timed([self.sonlink, "-v", "one", "one.mp3"], self.work)
            _, listing, cksum = self.compare(f"list {mib} MiB vs `cksum`", ["-l", "one_SONLINK.mp3"],
                                             "cksum one_SONLINK.mp3")
            self.sizes.append((mib, mib / rezi, mib / cat, mib / listing, mib / cksum))
            remove(self.path("one.mp3"), out)


def format_row(row):
    name, target, median, low, high, rss = row
    target_text = f"{target:.2f}" if target else "-"
    return f"| {name} | {median:.2f} | {target_text} | {low:.2f} | {high:.2f} | {rss:.1f} |"


HEADER = ("| comparison | median ratio | target | min | max | sonlink peak RSS (MiB) |\n"
          "|---|---|---|---|---|---|")


def filesystem(path):
    """The type of the file system holding `path`."""
    result = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", path],
                            capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}"


def plot(rows, sizes, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (bars, lines) = plt.subplots(1, 2, figsize=(12, 4.6))
    compared = [r for r in rows if r[1]]
    names = [r[0].split(" vs ")[0] + (" (disk)" if "disk" in r[0] else "") for r in compared]
    y = range(len(compared))
    bars.barh(y, [r[2] for r in compared], color="tab:blue", label="median ratio")
    bars.errorbar([r[2] for r in compared], y,
                  xerr=[[r[2] - r[3] for r in compared], [r[4] - r[2] for r in compared]],
                  fmt="none", ecolor="black", capsize=3, label="min to max")
    bars.scatter([r[1] for r in compared], y, marker="|", s=400, color="tab:red", zorder=3,
                 label="target")
    bars.axvline(1.0, color="gray", linewidth=0.8)
    bars.set_yticks(list(y), names)
    bars.invert_yaxis()
    bars.set_xlabel("wall time / reference command's (lower is better)")
    bars.set_title("Against the reference commands")
    bars.legend(loc="lower right", fontsize="small")
    mib = [s[0] for s in sizes]
    for column, label, style in ((1, "sonlink (join)", "o-"), (2, "cat", "s--"),
                                 (3, "sonlink -l (checksum)", "^-"), (4, "cksum", "v--")):
        lines.plot(mib, [s[column] for s in sizes], style, label=label)
    lines.set_xscale("log", base=2)
    lines.set_xlabel("input size (MiB)")
    lines.set_ylabel("throughput (MiB/s, median)")
    lines.set_title("One input of growing size, files on tmpfs")
    lines.grid(True, alpha=0.3)
    lines.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


NOTES = """
How the copies are made (src/copy/: the policy in copy_policy.cc, the passes in engine.cc
and read_ahead.cc):

- A join or add knows the final size before it writes a member. When it is 8 MiB or more
  and the output lies on a file system that takes mapped stores well, the output is grown
  to that size and mapped (tmpfs); worker threads take chunks in stream order, read the
  inputs straight into the mapping in 128 KiB pieces (a full tmpfs fails the read, never
  raises a signal), checksum each piece while it is in the CPU cache, and
  drop the finished pages again. The chunk CRCs are combined in stream order. The inputs of
  a join are one stream: a chunk may hold the end of one input and the start of the next.
- Threads: 8 on tmpfs, never more than the processors the process may use, and none below
  3 processors; a job under 64 MiB takes 1 MiB chunks and at most 4 threads (all threads
  add pages to the one output file: 8 were slower there).
- Outputs that are not mapped (ext4, XFS, btrfs and the rest) take the read-ahead ring for
  copies of 16 MiB or more and for the inputs of a join of 8 MiB or more: one worker reads
  and checksums into a ring of 4 x 256 KiB buffers while the main thread writes them in
  order, every write after the first beginning on a 256 KiB boundary of the output; small
  inputs share a buffer, so that they go out in few large writes. On ext4 the output's
  blocks are set aside first (fallocate, the length kept), which makes the writes about a
  third faster, and writeback is started every 8 MiB, so that the sync before the rename
  finds little left to write. Small jobs keep the plain 128 KiB read, checksum and write
  loop on one thread.
- A book (`-c`) walks its members' MPEG frames on the same pieces as the checksum, on the
  thread that stores them, so that its output is not read again.
- sonpart writes the members of a wrapped file on tmpfs as one stream of chunks on workers
  started once (members smaller than a chunk share one), and finishes, syncs and renames
  each member in order; elsewhere each member is copied as a join's output is.
- Every input is opened once, when the command line is looked at, and measured and
  copied from that descriptor.
- Verifying a checksum reads slices of the file with up to 12 threads and combines the
  slice CRCs; the CRC itself runs at about 11 GB/s per thread.
- Peak memory stays near the threads times the chunk size (about 34 MiB on 8 threads),
  whatever the input sizes, since finished chunks leave the process.

Reading the figures:

- Joining 255 files of 64 KiB: sonlink opens, measures and scans every input for audio
  before it writes, checksums every byte and prints a line for each input, none of which
  `cat` does, and `cat` (GNU coreutils 9.1) copies in the kernel with copy_file_range;
  reading and checksumming on workers while the main thread writes wins most of that
  back. Most of the rest is adding 4,096 pages to one file, which neither
  program can avoid. Fresh memory is dear on this machine (about 0.5 ms a MiB), which is
  why the ring is small.
- The disk comparisons run on the page cache of a disk's file system; the 4 x 256 MiB one
  syncs before every run, and its spread between runs follows the disk: the median is
  what to compare.
"""


BROWSER_SECTION = "## In the browser"


def write_report(bench, report, runs):
    png = os.path.splitext(report)[0] + ".png"
    plot(bench.rows, bench.sizes, png)
    lines = [
        "# Benchmarks",
        "",
        f"Measured on {machine()}, files on tmpfs (`/dev/shm`) unless a row names a disk,",
        "page cache warm,",
        f"{runs} alternating runs per comparison. A ratio is sonlink's wall time divided by the",
        "reference command's on the same files; below 1 sonlink is faster. Peak memory is",
        "sonlink's resident set as GNU time reports it.",
        "",
        "Reproduce with `bench/bench.py --report docs/benchmarks.md` after building.",
        "Absolute times drift from run to run on shared machines; the ratios are what to compare.",
        "",
        HEADER,
    ]
    lines += [format_row(row) for row in bench.rows]
    lines += [
        "",
        "Throughput for one input of growing size (join against `cat`, listing with its",
        "checksum against `cksum`):",
        "",
        f"![throughput against input size]({os.path.basename(png)})",
        "",
        "| size (MiB) | sonlink join | cat | sonlink -l | cksum |",
        "|---|---|---|---|---|",
    ]
    lines += [f"| {s[0]} | {s[1]:.0f} | {s[2]:.0f} | {s[3]:.0f} | {s[4]:.0f} |" for s in bench.sizes]
    lines += NOTES.splitlines()
    # The browser's figures (bench/web_bench.mjs) stay as they were measured.
    kept = ""
    if os.path.exists(report):
        with open(report) as f:
            old = f.read()
        if BROWSER_SECTION in old:
            kept = "\n" + old[old.index(BROWSER_SECTION):]
    with open(report, "w") as f:
        f.write("\n".join(lines) + "\n" + kept)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sonlink", default="build/sonlink")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--disk-dir", default="/var/tmp")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--only", nargs="*",
                        choices=["rezi", "chapters", "chapters2", "chapters4", "rezidisk",
                                 "rezi255", "rezi255disk", "list", "add", "split", "sizes"])
    parser.add_argument("--report")
    args = parser.parse_args()
    if args.runs < 7:
        parser.error("medians need at least 7 runs")
    wanted = args.only or ["rezi", "chapters", "chapters2", "chapters4", "rezidisk", "rezi255",
                           "rezi255disk", "list", "add", "split", "sizes"]
    if args.report and "sizes" not in wanted:
        wanted.append("sizes")
    work = tempfile.mkdtemp(prefix="sonlink-bench-", dir=args.dir)
    disk_work = tempfile.mkdtemp(prefix="sonlink-bench-", dir=args.disk_dir)
    bench = Bench(os.path.abspath(args.sonlink), work, disk_work, args.runs)
    try:
        print(HEADER, flush=True)
        for name in wanted:
            getattr(bench, "sizes_sweep" if name == "sizes" else name)()
        if args.report:
            write_report(bench, args.report, args.runs)
    finally:
        shutil.rmtree(work)
        shutil.rmtree(disk_work)


if __name__ == "__main__":
    main()
