// The page in headless Chromium, used as a user uses it: files set on the
// file inputs, buttons pressed by their labels, downloads caught and
// compared with what the native programs write. One screenshot of each task
// is kept (see browser.mjs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { openPage, until } from './browser.mjs';
import { copySamples, hashOfFile, nativeBuild, run, samplesDir, tempDir } from './support.mjs';

const hashOf = hashOfFile;

test('Make: a book of files put in order, as sonlink -c makes it', async (t) => {
  const dir = tempDir(t);
  const books = path.join(nativeBuild, 'tests', 'book-samples');
  // The first part has the cover.
  const parts = { 'cover-1.mp3': 'part 10.mp3', 'cover-2.mp3': 'part 9.mp3', 'cover-3.mp3': 'part 2.mp3' };
  for (const [from, to] of Object.entries(parts)) fs.copyFileSync(path.join(books, from), path.join(dir, to));
  const ui = await openPage(t);
  await (await ui.input('Add MP3 files')).uploadFile(...Object.values(parts).map((n) => path.join(dir, n)));
  const order = () => ui.page.$$eval('#make-list tbody tr td:nth-child(2)', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(await order(), ['part 2.mp3', 'part 9.mp3', 'part 10.mp3']);  // natural order
  await ui.press('Move part 10.mp3 up');
  await ui.press('Move part 10.mp3 up');
  await ui.press('Move part 9.mp3 down');
  assert.deepEqual(await order(), ['part 10.mp3', 'part 2.mp3', 'part 9.mp3']);
  await ui.press('Remove part 9.mp3');
  assert.deepEqual(await order(), ['part 10.mp3', 'part 2.mp3']);
  await ui.page.click('::-p-aria([name="Book with chapters for players"])');
  await until(ui, 'book-cover-caption', /^Cover$/);
  assert.deepEqual(await ui.page.$$eval('#book-title, #book-artist', (all) => all.map((e) => e.value)),
                   ['The Book', 'A. Writer']);
  const name = await ui.input('Name');
  await name.click({ clickCount: 3 });
  await name.type('story');
  await ui.press('Make');
  const got = await ui.download();
  await until(ui, 'make-status', /is made/);
  await ui.shot('make');
  assert.equal(got.name, 'story_SONLINK.mp3');
  const expected = run('native', 'sonlink', ['-c', 'story', 'part 10.mp3', 'part 2.mp3'], dir);
  assert.equal(expected.status, 0);
  assert.ok(fs.readFileSync(got.path).equals(fs.readFileSync(path.join(dir, 'story_SONLINK.mp3'))));
  // The page orders the files itself: the command line's note on the order is its own.
  const printed = (expected.stdout.split('\n').slice(2).join('\n') + expected.stderr)
    .split('\n').filter((line) => !line.startsWith('Note: the inputs are not in natural order')).join('\n');
  assert.equal(await ui.text('make-log'), printed);
  // Once more, plain: the new file takes the place of the first.
  await ui.page.click('::-p-aria([name="Plain wrapped file"])');
  await ui.press('Make');
  const again = await ui.download();
  fs.mkdirSync(path.join(dir, 'plain'));
  assert.equal(run('native', 'sonlink', ['plain/story', 'part 10.mp3', 'part 2.mp3'], dir).status, 0);
  assert.ok(fs.readFileSync(again.path).equals(fs.readFileSync(path.join(dir, 'plain', 'story_SONLINK.mp3'))));
  assert.deepEqual(ui.strangers(), []);
  assert.deepEqual(ui.errors, []);
});

test('Open: members, test, one, chosen and all as a zip', async (t) => {
  const dir = tempDir(t);
  copySamples(dir, [['cbr.mp3', 'cd1/cbr.mp3'], ['vbr.mp3', 'cd1/vbr.mp3'], ['plain.mp3', 'cd2/plain.mp3']]);
  run('native', 'sonlink', ['set', 'cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3'], dir);
  const ui = await openPage(t);
  await (await ui.input('Open a wrapped file')).uploadFile(path.join(dir, 'set_SONLINK.mp3'));
  await until(ui, 'open-status', /3 members/);
  const rows = await ui.page.$$eval('#open-list tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(2, 4).map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => r[0]), ['cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3']);
  await ui.press('Test checksum');
  await until(ui, 'open-status', /set_SONLINK.mp3: OK/);
  await ui.shot('open');

  const same = (got, member) => assert.ok(fs.readFileSync(got.path).equals(fs.readFileSync(path.join(dir, member))), member);
  await ui.press('Download cd1/vbr.mp3');
  const one = await ui.download();
  assert.equal(one.name, 'vbr.mp3');
  same(one, 'cd1/vbr.mp3');

  for (const member of ['cd1/cbr.mp3', 'cd2/plain.mp3']) {
    const box = await ui.page.waitForSelector(`::-p-aria([name="Choose ${member}"][role="checkbox"])`);
    await box.click();
    assert.equal(await box.evaluate((b) => b.checked), true, member);
  }
  await ui.press('Download chosen');
  const chosen = [await ui.download(), await ui.download()].sort((a, b) => a.name.localeCompare(b.name));
  assert.deepEqual(chosen.map((c) => c.name), ['cbr.mp3', 'plain.mp3']);
  same(chosen[0], 'cd1/cbr.mp3');
  same(chosen[1], 'cd2/plain.mp3');

  await ui.press('Download all as zip');
  const zip = await ui.download();
  assert.equal(zip.name, 'set.zip');
  const unpacked = tempDir(t);
  execFileSync('unzip', ['-q', zip.path, '-d', unpacked]);
  for (const member of ['cd1/cbr.mp3', 'cd1/vbr.mp3', 'cd2/plain.mp3']) {
    assert.ok(fs.readFileSync(path.join(unpacked, member)).equals(fs.readFileSync(path.join(dir, member))), member);
  }
  execFileSync('unzip', ['-tq', zip.path]);  // the stored checksums
  assert.deepEqual(ui.strangers(), []);
  assert.deepEqual(ui.errors, []);
});

test('Open: a cut file says what sonpart -t says and saves what sonpart --rescue saves', async (t) => {
  const dir = tempDir(t);
  copySamples(dir, ['cbr.mp3', 'vbr.mp3', 'plain.mp3']);
  run('native', 'sonlink', ['album', 'cbr.mp3', 'vbr.mp3', 'plain.mp3'], dir);
  const whole = fs.readFileSync(path.join(dir, 'album_SONLINK.mp3'));
  fs.writeFileSync(path.join(dir, 'cut.mp3'), whole.subarray(0, whole.length - 5000));
  const verdict = run('native', 'sonpart', ['-t', 'cut.mp3'], dir).stdout.trim();
  const saved = run('native', 'sonpart', ['--rescue', '-d', 'saved', 'cut.mp3'], dir);
  const ui = await openPage(t);
  await (await ui.input('Open a wrapped file')).uploadFile(path.join(dir, 'cut.mp3'));
  await until(ui, 'open-status', /can still be saved/);
  assert.ok((await ui.text('open-status')).startsWith(verdict), await ui.text('open-status'));
  await ui.press('Save what can be saved');
  const names = fs.readdirSync(path.join(dir, 'saved')).sort();
  const got = [];
  for (const _ of names) got.push(await ui.download());
  assert.deepEqual(got.map((g) => g.name).sort(), names);
  for (const g of got) assert.ok(fs.readFileSync(g.path).equals(fs.readFileSync(path.join(dir, 'saved', g.name))));
  await until(ui, 'open-log', /sonpart:/);
  assert.equal(await ui.text('open-log'), (saved.stdout + saved.stderr).replaceAll('saved/', ''));
  assert.deepEqual(ui.strangers(), []);
  assert.deepEqual(ui.errors, []);
});

// SONLINK_WEB_LARGE_PARTS=15 makes it a book of 3.75 GiB, near the format's limit.
const largeParts = Number(process.env.SONLINK_WEB_LARGE_PARTS || 4);

test('Make: a 1 GB book from the private file system', { skip: process.env.SONLINK_WEB_LARGE === '0' }, async (t) => {
  const dir = tempDir(t);
  // Parts of 256 MiB: the frames of one sample, repeated.
  const unit = fs.readFileSync(path.join(samplesDir, 'plain.mp3'));
  const parts = [];
  for (let k = 1; k <= largeParts; k++) {
    const name = `chapter ${k}.mp3`;
    const fd = fs.openSync(path.join(dir, name), 'w');
    for (let written = 0; written < 256 * 1024 * 1024; written += unit.length) fs.writeSync(fd, unit);
    fs.closeSync(fd);
    parts.push(name);
  }
  const started = Date.now();
  const expected = run('native', 'sonlink', ['-c', 'big', ...parts], dir);
  const nativeMs = Date.now() - started;
  assert.equal(expected.status, 0, expected.stderr);
  const ui = await openPage(t);
  await (await ui.input('Add MP3 files')).uploadFile(...parts.map((n) => path.join(dir, n)));
  await ui.page.click('::-p-aria([name="Book with chapters for players"])');
  const name = await ui.input('Name');
  await name.click({ clickCount: 3 });
  await name.type('big');
  const pressed = Date.now();
  await ui.press('Make');
  const got = await ui.download(600000);
  const pageMs = Date.now() - pressed;
  assert.equal(got.name, 'big_SONLINK.mp3');
  assert.equal(hashOf(got.path), hashOf(path.join(dir, 'big_SONLINK.mp3')));
  t.diagnostic(`${largeParts * 256} MiB book: page ${pageMs} ms (download included), native ${nativeMs} ms`);
});
