#!/usr/bin/python3
"""Wrapped files as real tag readers and decoders see them.

Usage: real_clients_test.py SONLINK_EXECUTABLE SAMPLES_DIR BOOKS_DIR
Needs Debian's python3-mutagen, python3-numpy, eyed3, ffmpeg, mpg123, lame, sox and
gstreamer1.0-tools with the good plugins. BOOKS_DIR holds the parts that samples/make-samples.sh
--books makes.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

import mutagen.id3
import numpy

SONLINK = None
SAMPLES = None
BOOKS = None

# Samples of one format (44.1 kHz stereo); a decoder resamples or cuts mixed
# formats, so their lengths are not comparable.
SAME_FORMAT = ["cbr.mp3", "vbr.mp3", "id3v2.mp3", "id3v1.mp3", "plain.mp3"]

# Decoded length of a wrapped file against the sum of its members decoded
# one by one. Each member's LAME Info/Xing frame decodes as one frame of
# silence (1152 samples) inside a wrapped file and its encoder delay and
# padding stay in: about 1600 samples per member measured here with ffmpeg,
# 1700 with mpg123. Where an ID3 tag stands between frames, ffmpeg may lose one
# or two frames instead. Three frames per member covers both directions.
SAMPLES_PER_FRAME = 1152
TOLERANCE_FRAMES_PER_MEMBER = 3


def decoded_samples(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return len(result.stdout) // 2  # mono 16-bit


def ffmpeg_samples(path):
    return decoded_samples(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"])


def mpg123_samples(path):
    return decoded_samples(["mpg123", "-q", "-m", "-s", path])


class WrappedFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sonlink-clients-")
        for name in os.listdir(SAMPLES):
            if name.endswith(".mp3"):
                shutil.copy(os.path.join(SAMPLES, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def wrap(self, names):
        subprocess.run([SONLINK, "album"] + names, cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return os.path.join(self.dir, "album_SONLINK.mp3")

    def test_tag_readers_see_the_header_tag(self):
        path = self.wrap(SAME_FORMAT)
        tags = mutagen.id3.ID3(path)
        self.assertEqual(tags.version, (2, 3, 0))
        self.assertEqual(tags["TRCK"].text, ["05"])
        self.assertTrue(tags["TENC"].text[0].endswith("0.5"))
        self.assertEqual(tags["TALB"].text, ["https://sonpart.example.org/en"])
        self.assertEqual(tags["TPE1"].text, ["File wrapped with SonLink"])
        self.assertEqual(tags["TIT2"].text, ["Use SonPart to obtain original tracks"])
        self.assertEqual(tags["WXXX:"].url, "https://sonlink.example.org/en")
        comments = tags.getall("COMM")
        self.assertEqual(len(comments), 1)
        self.assertIn("https://sonpart.example.org/en", comments[0].text[0])

    def test_decoders_play_every_member(self):
        path = self.wrap(SAME_FORMAT)
        tolerance = TOLERANCE_FRAMES_PER_MEMBER * SAMPLES_PER_FRAME * len(SAME_FORMAT)
        for decode in (ffmpeg_samples, mpg123_samples):
            members = sum(decode(os.path.join(self.dir, n)) for n in SAME_FORMAT)
            wrapped = decode(path)
            with self.subTest(decoder=decode.__name__):
                self.assertLessEqual(abs(wrapped - members), tolerance,
                                     f"wrapped {wrapped} samples, members {members}")

    def test_mixed_formats_decode_to_the_end(self):
        path = self.wrap(["cbr.mp3", "mono.mp3", "vbr.mp3"])
        # Only the exit status: lengths of mixed formats are not comparable.
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["mpg123", "-q", "-t", path], check=True, stderr=subprocess.DEVNULL)

    def test_late_first_frame_warning_matches_mpg123(self):
        # A first member whose tag puts its first frame just in front of, or
        # at, 64 KiB behind the header tag: mpg123 plays it only in front,
        # and sonlink warns only at the limit.
        with open(os.path.join(self.dir, "plain.mp3"), "rb") as f:
            audio = f.read()
        block = 20 + 2 * (4 + len("first.mp3") + 1)
        for distance in (65535, 65536):
            body = distance - block - 10
            tag = b"ID3\x03\x00\x00" + bytes((body >> s) & 0x7F for s in (21, 14, 7, 0))
            with open(os.path.join(self.dir, "first.mp3"), "wb") as f:
                f.write(tag + bytes(body) + audio)
            path = os.path.join(self.dir, "album_SONLINK.mp3")
            if os.path.exists(path):
                os.remove(path)
            run = subprocess.run([SONLINK, "album", "first.mp3", "plain.mp3"], cwd=self.dir,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, text=True, check=True)
            played = subprocess.run(["mpg123", "-q", "-m", "-s", path], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL).stdout
            with self.subTest(distance=distance):
                self.assertEqual(run.stderr.startswith("Playback warning: "), len(played) == 0)


def ffprobe_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return float(out)


def ffprobe_chapters(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return [(float(c["start_time"]), float(c["end_time"]), c["tags"]["title"])
            for c in json.loads(out)["chapters"]]


def mpg123_seconds(path):
    rate = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=sample_rate", "-of",
                           "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return mpg123_samples(path) / int(rate)


def sox_seconds(path):
    err = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True,
                         check=True).stderr
    return float(re.search(r"Length \(seconds\):\s*([0-9.]+)", err).group(1))


def gstreamer_seconds(path):
    out = subprocess.run(["gst-discoverer-1.0", path], capture_output=True, text=True,
                         check=True).stdout
    h, m, s = re.search(r"Duration: (\d+):(\d+):([0-9.]+)", out).groups()
    return int(h) * 3600 + int(m) * 60 + float(s)


def user_frames(tags):
    """The frames of a tag but the book's own (its chapter table, track count
    and member checksums), as text."""
    return sorted(f"{key}={frame!r}" for key, frame in tags.items()
                  if not key.startswith(("CHAP", "CTOC", "TRCK", "PRIV:SonLink")))


class BookTest(unittest.TestCase):
    """Joins made for players (-c): every client shows the whole book."""

    CLIENTS = (ffprobe_seconds, mpg123_seconds, sox_seconds, gstreamer_seconds)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sonlink-books-")
        for name in os.listdir(BOOKS):
            shutil.copy(os.path.join(BOOKS, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def parts(self, kind):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.dir, kind + "-*.mp3")))

    def run_sonlink(self, args):
        return subprocess.run([SONLINK] + args, cwd=self.dir, check=True, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)

    def member_seconds(self, names):
        return [ffprobe_seconds(os.path.join(self.dir, n)) for n in names]

    def assert_book(self, path, names):
        """Length in every client, one chapter per member, members split back."""
        lengths = self.member_seconds(names)
        total = sum(lengths)
        # Each member's own Info frame plays as one silent frame, and the
        # book has six silent frames in front: well within 1 % or 0.6 s.
        tolerance = max(0.01 * total, 0.6)
        for client in self.CLIENTS:
            with self.subTest(client=client.__name__):
                self.assertAlmostEqual(client(path), total, delta=tolerance)
        chapters = ffprobe_chapters(path)
        self.assertEqual([c[2] for c in chapters],
                         [f"Part {n.rsplit('-', 1)[1][:-4]}" for n in names])
        self.assertEqual(chapters[0][0], 0.0)
        start = 0.0
        for (chapter_start, chapter_end, _), length in zip(chapters, lengths):
            self.assertAlmostEqual(chapter_start, start, delta=tolerance)
            self.assertGreater(chapter_end, chapter_start)
            start += length
        self.assertAlmostEqual(chapters[-1][1], total, delta=tolerance)
        out = os.path.join(self.dir, "split")
        os.makedirs(out, exist_ok=True)
        subprocess.run([os.path.join(os.path.dirname(SONLINK), "sonpart"), "-f", "-d", out, path],
                       check=True, stdout=subprocess.DEVNULL)
        for name in names:
            with open(os.path.join(self.dir, name), "rb") as a, \
                    open(os.path.join(out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_every_client_shows_the_whole_book(self):
        for kind in ("cbr", "vbr", "mono", "cover"):
            with self.subTest(kind=kind):
                names = self.parts(kind)
                self.run_sonlink(["-c", kind] + names)
                self.assert_book(os.path.join(self.dir, kind + "_SONLINK.mp3"), names)

    def test_tag_readers_see_the_book_title_artist_and_cover(self):
        names = self.parts("cover")
        self.run_sonlink(["-c", "book"] + names)
        tags = mutagen.id3.ID3(os.path.join(self.dir, "book_SONLINK.mp3"))
        self.assertEqual(tags["TIT2"].text, ["The Book"])
        self.assertEqual(tags["TALB"].text, ["The Book"])
        self.assertEqual(tags["TPE1"].text, ["A. Writer"])
        self.assertEqual(tags["TRCK"].text, ["03"])
        self.assertIn("https://sonpart.example.org/en", tags.getall("COMM")[0].text[0])
        covers = tags.getall("APIC")
        own = mutagen.id3.ID3(os.path.join(self.dir, names[0])).getall("APIC")
        self.assertEqual(len(covers), 1)
        self.assertEqual((covers[0].mime, covers[0].type, covers[0].data),
                         (own[0].mime, own[0].type, own[0].data))
        self.assertEqual(len(covers[0].data), 300000)
        self.assertEqual(tags["CTOC:toc"].child_element_ids, ["ch1", "ch2", "ch3"])

    def test_adding_to_a_book_rebuilds_its_table(self):
        names = self.parts("cbr")
        self.run_sonlink(["-c", "book"] + names[:2])
        self.run_sonlink(["-a", "book_SONLINK.mp3"] + names[2:])
        self.assert_book(os.path.join(self.dir, "book_SONLINK.mp3"), names)

    def test_member_checksums_survive_a_tag_editor(self):
        names = self.parts("cbr")
        self.run_sonlink(["-c", "book"] + names)
        path = os.path.join(self.dir, "book_SONLINK.mp3")
        members = []
        for name in names:
            with open(os.path.join(self.dir, name), "rb") as f:
                members.append(f.read())
        tags = mutagen.id3.ID3(path)
        own = [f for f in tags.getall("PRIV") if f.owner == "SonLink member checksums"]
        self.assertEqual([f.data for f in own],
                         [b"".join(zlib.crc32(m).to_bytes(4, "big") for m in members)])
        # Saved as a tag editor saves it (ID3v2.4, as mid3v2 writes it).
        tags["TIT2"] = mutagen.id3.TIT2(encoding=3, text=["Edited"])
        tags.save(path)
        self.assertEqual(mutagen.id3.ID3(path).version, (2, 4, 0))
        with open(path, "rb") as f:
            book = bytearray(f.read())
        at = book.find(members[1]) + len(members[1]) // 2
        book[at] ^= 1
        with open(path, "wb") as f:
            f.write(book)
        run = subprocess.run([os.path.join(os.path.dirname(SONLINK), "sonpart"), "-t", path],
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 1)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], path + ": Error: bad CRC, the file might be damaged!")
        self.assertEqual(lines[1:], [f"  member {k + 1} ({name}): " +
                                     ("bad checksum" if k == 1 else "OK")
                                     for k, name in enumerate(names)])

    def test_adding_keeps_what_tag_editors_set(self):
        names = self.parts("cbr")
        picture = os.path.join(self.dir, "art.jpg")
        with open(picture, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + bytes(range(256)) * 4)
        edits = {
            "mid3v2": ["mid3v2", "-t", "My Title", "-A", "My Album", "-a", "Me", "-y", "2020",
                       "-g", "Speech", "-c", "mine", "-p", picture + "::3:image/jpeg"],
            "eyeD3": ["eyeD3", "--quiet", "-t", "My Title", "-A", "My Album", "-a", "Me", "-Y",
                      "2020", "-G", "Speech", "--add-comment", "mine:note:eng",
                      "--add-image", picture + ":FRONT_COVER"],
        }
        for editor, command in edits.items():
            with self.subTest(editor=editor):
                path = os.path.join(self.dir, editor + "_SONLINK.mp3")
                self.run_sonlink(["-c", editor] + names[:2])
                subprocess.run(command + [path], check=True, stdout=subprocess.DEVNULL)
                before = mutagen.id3.ID3(path)
                self.run_sonlink(["-a", path] + names[2:])
                self.assert_book(path, names)
                after = mutagen.id3.ID3(path)
                self.assertEqual(after.version, before.version)
                # Every frame stays as the editor left it, but the chapters
                # and the track count.
                self.assertEqual(user_frames(after), user_frames(before))
                self.assertEqual(after["TIT2"].text, ["My Title"])
                self.assertIn("mine", [c.text[0] for c in after.getall("COMM")])
                with open(picture, "rb") as f:
                    self.assertEqual([p.data for p in after.getall("APIC")], [f.read()])
                self.assertEqual(after["TRCK"].text, [f"{len(names):02}"])
                self.assertEqual(after["CTOC:toc"].child_element_ids,
                                 [f"ch{k + 1}" for k in range(len(names))])
                # --title with -a replaces the title and keeps the rest.
                self.run_sonlink(["-a", "--title", "New Title", path, names[0]])
                again = mutagen.id3.ID3(path)
                self.assertEqual(again["TIT2"].text, ["New Title"])
                self.assertEqual(again["TALB"].text, ["New Title"])
                self.assertEqual(again["TPE1"].text, ["Me"])

    def test_book_of_folders_in_natural_order_with_a_cover_beside(self):
        for n, name in enumerate(self.parts("cbr")):
            folder = os.path.join(self.dir, "box", f"CD{n // 2 + 1}")
            os.makedirs(folder, exist_ok=True)
            shutil.copy(os.path.join(self.dir, name), os.path.join(folder, f"Track {n % 2 + 9}.mp3"))
        with open(os.path.join(self.dir, "box", "CD1", "cover.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 cover")
        self.run_sonlink(["-cr", "box", "box"])
        path = os.path.join(self.dir, "box_SONLINK.mp3")
        chapters = ffprobe_chapters(path)
        self.assertEqual([c[2] for c in chapters], ["Part 1", "Part 2", "Part 3", "Part 4"])
        tags = mutagen.id3.ID3(path)
        self.assertEqual(tags["TIT2"].text, ["The Book"])
        self.assertEqual(tags.getall("APIC")[0].data, b"\xff\xd8\xff\xe0 cover")

    def test_mixed_sample_rates_keep_chapters_and_warn(self):
        names = self.parts("mixed")
        run = self.run_sonlink(["-c", "book"] + names)
        self.assertIn("Playback warning: the members are not one stream: member 2 (mixed-2.mp3) "
                      "is 22.05 kHz stereo, member 3 (mixed-3.mp3) is 48 kHz stereo, member 1 is "
                      "44.1 kHz stereo.", run.stderr)
        path = os.path.join(self.dir, "book_SONLINK.mp3")
        self.assertEqual([c[2] for c in ffprobe_chapters(path)], ["Part 1", "Part 2", "Part 3"])
        # The Xing frame counts in the first member's frames: the length shown
        # is the members' (GStreamer showed the first member's alone without it).
        total = sum(self.member_seconds(names))
        for client in (ffprobe_seconds, gstreamer_seconds):
            with self.subTest(client=client.__name__):
                self.assertAlmostEqual(client(path), total, delta=0.02 * total)
        # What they play is not comparable; both decoders play to the end.
        subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["mpg123", "-q", "-t", path], check=True, stderr=subprocess.DEVNULL)


def decoded_pcm(decoder, path):
    """The mono 16-bit samples a whole decode gives."""
    if decoder == "mpg123":
        command = ["mpg123", "-q", "-m", "-s", path]
    else:
        command = ["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "decodebin", "!",
                   "audioconvert", "!", "audio/x-raw,format=S16LE,channels=1", "!", "fdsink",
                   "fd=1"]
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True).stdout
    return numpy.frombuffer(out, dtype="<i2").astype(numpy.float64)


def offset_of(haystack, needle, low, high):
    """Where in haystack[low:high] needle matches best (cross-correlation)."""
    low, high = max(0, low), min(len(haystack), high + len(needle))
    window = haystack[low:high]
    size = len(window) + len(needle)
    correlation = numpy.fft.irfft(numpy.fft.rfft(window, size) *
                                  numpy.conj(numpy.fft.rfft(needle, size)), size)
    return low + int(numpy.argmax(correlation[:len(window) - len(needle) + 1]))


def id3v2_tag(title):
    body = b"TIT2" + (len(title) + 1).to_bytes(4, "big") + b"\0\0\0" + title.encode()
    return b"ID3\x03\0\0" + bytes((len(body) >> s) & 0x7F for s in (21, 14, 7, 0)) + body


def id3v1_tag(title):
    return b"TAG" + title.encode().ljust(125, b"\0")


def frame_offsets(stream):
    """Where each frame of a plain MPEG-2 layer III stream begins."""
    offsets, at = [], 0
    while at + 4 <= len(stream):
        head = stream[at:at + 4]
        bitrate = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160][head[2] >> 4]
        rate = [22050, 24000, 16000][(head[2] >> 2) & 3]
        offsets.append(at)
        at += 72 * bitrate * 1000 // rate + ((head[2] >> 1) & 1)
    return offsets


class ChapterMarksTest(unittest.TestCase):
    """Every chapter starts where its member's sound plays."""

    MEMBERS = 255
    FRAMES = 24          # per member
    SAMPLES = 576        # per frame, 22.05 kHz
    RATE = 22050

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sonlink-marks-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_chapters_start_where_the_sound_is_in_a_255_member_book(self):
        # One stream of noise without an Info frame or bit reservoir, cut into
        # members at frame boundaries, each with an ID3v2 and an ID3v1 tag,
        # so that every junction has a tag between frames.
        wav = os.path.join(self.dir, "noise.wav")
        seconds = (self.MEMBERS * self.FRAMES + 4) * self.SAMPLES / self.RATE
        subprocess.run(["sox", "-n", "-r", str(self.RATE), "-c", "1", wav, "synth",
                        str(seconds), "whitenoise", "vol", "0.5"], check=True)
        raw = os.path.join(self.dir, "noise.mp3")
        subprocess.run(["lame", "--quiet", "-t", "--nores", "-b", "48", "-m", "m", wav, raw],
                       check=True)
        with open(raw, "rb") as f:
            stream = f.read()
        offsets = frame_offsets(stream)
        names = []
        for k in range(self.MEMBERS):
            first = offsets[k * self.FRAMES]
            end = offsets[(k + 1) * self.FRAMES] if k + 1 < self.MEMBERS else len(stream)
            name = f"m{k + 1:03}.mp3"
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(id3v2_tag(f"Part {k + 1}") + stream[first:end] + id3v1_tag(f"P{k + 1}"))
            names.append(name)
        subprocess.run([SONLINK, "-c", "book"] + names, cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        book = os.path.join(self.dir, "book_SONLINK.mp3")
        starts = [c[0] for c in ffprobe_chapters(book)]
        self.assertEqual(len(starts), self.MEMBERS)
        frame = self.SAMPLES
        for decoder in ("mpg123", "gstreamer"):
            played = decoded_pcm(decoder, book)
            reference = decoded_pcm(decoder, raw)
            errors = []
            for k in range(1, self.MEMBERS):
                # A piece from inside member k, found near its chapter start.
                inside = (k * self.FRAMES + 8) * frame
                mark = round(starts[k] * self.RATE)
                found = offset_of(played, reference[inside:inside + 2048],
                                  mark + 8 * frame - 20 * frame, mark + 8 * frame + 20 * frame)
                errors.append(mark - (found - 8 * frame))
            # mpg123 plays its decoder delay (529 samples) in front; what counts
            # is that no mark drifts from its sound by a frame or more.
            with self.subTest(decoder=decoder):
                self.assertLess(max(errors) - min(errors), frame, errors)
                self.assertLess(max(abs(e) for e in errors), frame + 529, errors)

    def test_gstreamer_marks_skip_the_members_info_frames(self):
        # lame's members as an album has them: an Info frame first, ID3v2 and
        # ID3v1 tags. GStreamer skips each Info frame; the marks follow.
        names, sounds = [], []
        for k in range(12):
            wav = os.path.join(self.dir, f"n{k}.wav")
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1",
                            "whitenoise", "vol", "0.5"], check=True)
            name = f"t{k + 1:02}.mp3"
            subprocess.run(["lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", f"Track {k + 1}",
                            wav, os.path.join(self.dir, name)], check=True)
            with open(os.path.join(self.dir, name), "rb") as f:
                member = f.read()
            tag = 10 + sum(member[6 + i] << (21 - 7 * i) for i in range(4))
            self.assertEqual(member[tag + 36:tag + 40], b"Info")
            # The member's frames behind its Info frame, decoded on their own.
            audio = os.path.join(self.dir, f"a{k}.mp3")
            with open(audio, "wb") as f:
                f.write(member[tag + 417:len(member) - 128])
            sounds.append(decoded_pcm("gstreamer", audio))
            names.append(name)
        subprocess.run([SONLINK, "-c", "album"] + names, cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        book = os.path.join(self.dir, "album_SONLINK.mp3")
        played = decoded_pcm("gstreamer", book)
        frame = 1152
        for k, start in enumerate(c[0] for c in ffprobe_chapters(book)):
            if k == 0:
                continue  # the first chapter starts at 0, with the silent frames
            mark = round(start * 44100)
            found = offset_of(played, sounds[k][4 * frame:4 * frame + 4096],
                              mark - 16 * frame, mark + 20 * frame) - 4 * frame
            self.assertLess(abs(mark - found), frame, f"chapter {k + 1}")


if __name__ == "__main__":
    SONLINK = os.path.abspath(sys.argv[1])
    SAMPLES = os.path.abspath(sys.argv[2])
    BOOKS = os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
