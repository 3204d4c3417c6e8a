// The programs built for WebAssembly, run under node, against the native
// ones: the same commands in twin directories must print the same bytes,
// end with the same status and leave the same files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { copySamples, run, tempDir, tree } from './support.mjs';

// Changes the byte at `position` (negative: from the end).
function flipByte(file, position) {
  const bytes = fs.readFileSync(file);
  const at = position < 0 ? bytes.length + position : position;
  bytes[at] ^= 0xff;
  fs.writeFileSync(file, bytes);
}

function cut(file, drop) {
  fs.truncateSync(file, fs.statSync(file).size - drop);
}

const JOINED = ['sonlink', ['album', 'cbr.mp3', 'vbr.mp3', 'id3v2.mp3']];

const cases = [
  { name: 'join', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3'], steps: [JOINED] },
  { name: 'book (-c)', samples: ['id3v2.mp3', 'cbr.mp3', 'id3v1.mp3'],
    steps: [['sonlink', ['-c', 'book', 'id3v2.mp3', 'cbr.mp3', 'id3v1.mp3']],
            ['sonlink', ['-lv', 'book_SONLINK.mp3']]] },
  { name: 'mixed rates', samples: ['cbr.mp3', 'mono.mp3', 'vbr.mp3'],
    steps: [['sonlink', ['mix', 'cbr.mp3', 'mono.mp3', 'vbr.mp3']],
            ['sonlink', ['-c', 'mixbook', 'cbr.mp3', 'mono.mp3']]] },
  { name: 'list', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3'],
    steps: [JOINED, ['sonlink', ['-l', 'album_SONLINK.mp3']],
            ['sonlink', ['-lv', 'album_SONLINK.mp3']]] },
  { name: 'damaged member', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3'],
    steps: [JOINED, (dir) => flipByte(path.join(dir, 'album_SONLINK.mp3'), -100),
            ['sonlink', ['-lv', 'album_SONLINK.mp3']], ['sonpart', ['-t', 'album_SONLINK.mp3']],
            ['sonpart', ['-d', 'parts', 'album_SONLINK.mp3']],
            ['sonpart', ['--rescue', '-d', 'rescued', 'album_SONLINK.mp3']]] },
  { name: 'damaged index', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3'],
    steps: [JOINED, (dir) => flipByte(path.join(dir, 'album_SONLINK.mp3'), 462),
            ['sonlink', ['-lv', 'album_SONLINK.mp3']], ['sonpart', ['-t', 'album_SONLINK.mp3']]] },
  { name: 'cut file', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3'],
    steps: [JOINED, (dir) => cut(path.join(dir, 'album_SONLINK.mp3'), 5000),
            ['sonlink', ['-lv', 'album_SONLINK.mp3']], ['sonpart', ['-t', 'album_SONLINK.mp3']],
            ['sonpart', ['-d', 'parts', 'album_SONLINK.mp3']],
            ['sonpart', ['--rescue', '-d', 'rescued', 'album_SONLINK.mp3']]] },
  { name: 'add', samples: ['cbr.mp3', 'vbr.mp3', 'id3v2.mp3', 'plain.mp3', 'mono.mp3'],
    steps: [JOINED, ['sonlink', ['-a', 'album_SONLINK.mp3', 'plain.mp3', 'mono.mp3']],
            ['sonlink', ['-lv', 'album_SONLINK.mp3']]] },
  { name: 'split with folders, -j and -n',
    samples: [['cbr.mp3', 'cd1/cbr.mp3'], ['vbr.mp3', 'cd1/vbr.mp3'], ['plain.mp3', 'cd2/plain.mp3']],
    steps: [['sonlink', ['set', 'cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3']],
            ['sonpart', ['-d', 'all', 'set_SONLINK.mp3']],
            ['sonpart', ['-j', '-d', 'flat', 'set_SONLINK.mp3']],
            ['sonpart', ['-n', '1,3', '-d', 'some', 'set_SONLINK.mp3']],
            ['sonpart', ['-n', '4', '-d', 'none', 'set_SONLINK.mp3']],
            ['sonpart', ['-d', 'all', 'set_SONLINK.mp3']]] },
  // Positioned reads and writes past 2 GiB, where the module's C library
  // once took the offset's low 32 bits alone.
  { name: 'members past 2 GiB', samples: ['cbr.mp3'],
    steps: [(dir) => {
      const zeros = path.join(dir, 'zeros.mp3');
      fs.closeSync(fs.openSync(zeros, 'w'));
      fs.truncateSync(zeros, 2 ** 31 + 4096);
    },
            ['sonlink', ['far', 'zeros.mp3', 'cbr.mp3']], ['sonpart', ['-t', 'far_SONLINK.mp3']],
            (dir) => fs.rmSync(path.join(dir, 'zeros.mp3')),
            ['sonpart', ['-n', '2', '-d', 'parts', 'far_SONLINK.mp3']],
            (dir) => fs.rmSync(path.join(dir, 'far_SONLINK.mp3'))] },
  { name: 'refusals', samples: ['cbr.mp3'],
    steps: [['sonlink', ['out', 'cbr.mp3', 'missing.mp3']], ['sonlink', ['out']],
            ['sonlink', ['-l', 'cbr.mp3']], ['sonpart', ['cbr.mp3']]] },
];

for (const c of cases) {
  test(c.name, (t) => {
    const dirs = { native: tempDir(t), wasm: tempDir(t) };
    for (const dir of Object.values(dirs)) copySamples(dir, c.samples);
    for (const step of c.steps) {
      if (typeof step === 'function') {
        for (const dir of Object.values(dirs)) step(dir);
        continue;
      }
      const [program, args] = step;
      const expected = run('native', program, args, dirs.native);
      const got = run('wasm', program, args, dirs.wasm);
      const what = `${program} ${args.join(' ')}`;
      assert.deepEqual(got, expected, what);
      assert.deepEqual(tree(dirs.wasm), tree(dirs.native), `files after ${what}`);
    }
  });
}
