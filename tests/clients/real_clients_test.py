#!/usr/bin/python3
"""Wrapped files as real tag readers and decoders see them.

Usage: real_clients_test.py SONLINK_EXECUTABLE SAMPLES_DIR
Needs Debian's python3-mutagen, ffmpeg and mpg123.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mutagen.id3

SONLINK = None
SAMPLES = None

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


if __name__ == "__main__":
    SONLINK = os.path.abspath(sys.argv[1])
    SAMPLES = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
