// The page's module and its engine (web/engine.js) under node, with files in
// memory, against the native programs: the same bytes, messages and
// statuses as the command line, less sonlink's banner.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import test from 'node:test';

import { copySamples, nativeBuild, run, tempDir, wasmBuild } from './support.mjs';

const require = createRequire(import.meta.url);
const pageDir = path.join(wasmBuild, 'page');
const { Engine, MemoryStore, moduleOptions } = require(path.join(pageDir, 'engine.js'));
const createModule = require(path.join(pageDir, 'sonlink-module.js'));

async function engine() {
  const Module = await createModule(moduleOptions({
    wasmBinary: fs.readFileSync(path.join(pageDir, 'sonlink-module.wasm')) }));
  return new Engine(Module, {
    newStore: () => new MemoryStore(),
    readBlock: (file, start, end) => {
      const bytes = new Uint8Array(end - start);
      const fd = fs.openSync(file.path, 'r');
      try { fs.readSync(fd, bytes, 0, bytes.length, start); } finally { fs.closeSync(fd); }
      return bytes;
    },
  });
}

// A user's file as the engine takes it: a name, a size and its bytes.
const userFile = (dir, name) => ({ name, path: path.join(dir, name), size: fs.statSync(path.join(dir, name)).size });
const withoutBanner = (result) => ({ ...result, stdout: result.stdout.split('\n').slice(2).join('\n') });
const printed = ({ status, stdout, stderr }) => ({ status, stdout, stderr });
// What sonpart printed, without the directory it wrote into.
const split = (result, dir) => {
  const strip = (text) => text.replaceAll(`${dir}/`, '');
  return { status: result.status, stdout: strip(result.stdout), stderr: strip(result.stderr) };
};

function storeBytes(store) {
  const bytes = new Uint8Array(store.size());
  store.read(bytes, 0);
  return Buffer.from(bytes);
}

const SAMPLES = ['id3v2.mp3', 'cbr.mp3', 'vbr.mp3', 'mono.mp3'];

test('join and book: the native bytes and messages', async (t) => {
  const dir = tempDir(t);
  copySamples(dir, SAMPLES);
  const e = await engine();
  for (const [name, book] of [['album', false], ['book', true], ['mixed', true]]) {
    const inputs = name === 'mixed' ? SAMPLES : SAMPLES.slice(0, 3);
    const got = e.join(inputs.map((n) => userFile(dir, n)), { name, book });
    const expected = withoutBanner(run('native', 'sonlink', [...(book ? ['-c'] : []), name, ...inputs], dir));
    assert.deepEqual(printed(got), expected, name);
    assert.equal(got.output.path, `${name}_SONLINK.mp3`);
    assert.ok(storeBytes(got.output.store).equals(fs.readFileSync(path.join(dir, `${name}_SONLINK.mp3`))), name);
  }
  // A title and artist of the user's, and a cover picture: --title, --artist,
  // --cover (the engine puts the picture in .cover/).
  fs.mkdirSync(path.join(dir, '.cover'));
  fs.writeFileSync(path.join(dir, '.cover', 'front.jpg'), Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 0xff, 0xd9]));
  const cover = { ...userFile(path.join(dir, '.cover'), 'front.jpg') };
  const got = e.join(SAMPLES.slice(0, 2).map((n) => userFile(dir, n)),
                     { name: 'own', book: true, title: 'Mine', artist: 'Me', cover });
  const expected = withoutBanner(run('native', 'sonlink', ['-c', '--title', 'Mine', '--artist', 'Me', '--cover',
                                                          '.cover/front.jpg', 'own', ...SAMPLES.slice(0, 2)], dir));
  assert.equal(expected.status, 0, expected.stderr);
  assert.deepEqual(printed(got), expected);
  assert.ok(storeBytes(got.output.store).equals(fs.readFileSync(path.join(dir, 'own_SONLINK.mp3'))));
});

test('open, list, test and extract: as sonlink -lv and sonpart', async (t) => {
  const dir = tempDir(t);
  copySamples(dir, [['cbr.mp3', 'cd1/cbr.mp3'], ['vbr.mp3', 'cd1/vbr.mp3'], ['plain.mp3', 'cd2/plain.mp3']]);
  run('native', 'sonlink', ['set', 'cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3'], dir);
  const e = await engine();
  const opened = e.open(userFile(dir, 'set_SONLINK.mp3'));
  assert.equal(opened.status, 0);
  assert.deepEqual(opened.info.members.map((m) => [m.name, m.size]),
                   ['cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3'].map((n) => [n, fs.statSync(path.join(dir, n)).size]));
  assert.deepEqual(printed(e.list(true)), withoutBanner(run('native', 'sonlink', ['-lv', 'set_SONLINK.mp3'], dir)));
  assert.deepEqual(printed(e.test()), run('native', 'sonpart', ['-t', 'set_SONLINK.mp3'], dir));
  for (const [numbers, options, args] of [[[], {}, []], [[1, 3], { junk: true }, ['-j', '-n', '1,3']],
                                          [[4], {}, ['-n', '4']]]) {
    const out = `out${args.join('')}`;
    const got = e.extract(numbers, options);
    const expected = run('native', 'sonpart', [...args, '-d', out, 'set_SONLINK.mp3'], dir);
    assert.deepEqual(split(got, got.directory), split(expected, out));
    for (const file of got.files) {
      assert.ok(storeBytes(file.store).equals(fs.readFileSync(path.join(dir, out, file.path))), file.path);
    }
    assert.equal(got.files.length, expected.status === 0 ? (numbers.length || 3) : 0);
  }
});

test('damaged and cut files: what sonpart says, and what --rescue saves', async (t) => {
  const dir = tempDir(t);
  copySamples(dir, SAMPLES);
  run('native', 'sonlink', ['album', ...SAMPLES], dir);
  const whole = fs.readFileSync(path.join(dir, 'album_SONLINK.mp3'));
  const damaged = Buffer.from(whole);
  damaged[damaged.length - 100] ^= 0xff;
  fs.writeFileSync(path.join(dir, 'damaged.mp3'), damaged);
  fs.writeFileSync(path.join(dir, 'cut.mp3'), whole.subarray(0, whole.length - 5000));
  const e = await engine();
  for (const name of ['damaged.mp3', 'cut.mp3']) {
    const opened = e.open(userFile(dir, name));
    assert.equal(opened.status, 0, name);
    assert.ok(opened.info.badChecksum || opened.info.missing > 0, name);
    assert.deepEqual(printed(e.test()), run('native', 'sonpart', ['-t', name], dir), name);
    for (const rescue of [false, true]) {
      const out = `${name}-${rescue}`;
      const got = e.extract([], { rescue });
      const expected = run('native', 'sonpart', [...(rescue ? ['--rescue'] : []), '-d', out, name], dir);
      assert.deepEqual(split(got, got.directory), split(expected, out), out);
      for (const file of got.files) {
        assert.ok(storeBytes(file.store).equals(fs.readFileSync(path.join(dir, out, file.path))), file.path);
      }
    }
  }
});

test('book fields: the title, artist and cover that sonlink -c writes', async (t) => {
  const books = path.join(nativeBuild, 'tests', 'book-samples');
  const dir = tempDir(t);
  copySamples(dir, ['cbr.mp3', 'id3v2.mp3']);
  const e = await engine();
  const fieldsOf = (d, names) => e.bookFields(names.map((n) => userFile(d, n)), 'story').fields;
  const withCover = fieldsOf(books, ['cover-1.mp3', 'cover-2.mp3', 'cover-3.mp3']);
  assert.deepEqual([withCover.title, withCover.artist, withCover.coverType], ['The Book', 'A. Writer', 'image/jpeg']);
  // The cover is the first file's picture, byte for byte as the book holds it.
  run('native', 'sonlink', ['-c', path.join(dir, 'b'), 'cover-1.mp3', 'cover-2.mp3'], books);
  const book = fs.readFileSync(path.join(dir, 'b_SONLINK.mp3'));
  assert.ok(withCover.cover.length > 1000);
  assert.ok(book.includes(Buffer.from(withCover.cover)));
  const plain = fieldsOf(books, ['cbr-1.mp3']);
  assert.equal(plain.cover.length, 0);
  // No album shared: the book is named after the output.
  const unshared = fieldsOf(dir, ['cbr.mp3', 'id3v2.mp3']);
  assert.deepEqual([unshared.title, unshared.cover.length], ['story', 0]);
});
