// The page in headless Chromium against the native programs: the module's
// size, the page's start-up, and join, book (-c), list, test and split of
// four parts of 200 MB and 1 GB in all, timed from the button to the page's
// answer (downloads apart). Needs the default and the wasm builds, and
// `npm ci --prefix tests/web`.
// usage: node bench/web_bench.mjs [--runs 3] [--sizes 200,1000] [--report docs/benchmarks.md]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { openPage, until } from '../tests/web/browser.mjs';
import { nativeBuild, samplesDir, wasmBuild } from '../tests/web/support.mjs';

const option = (name, fallback) => {
  const k = process.argv.indexOf(`--${name}`);
  return k > 0 ? process.argv[k + 1] : fallback;
};
const runs = Number(option('runs', '3'));
const sizes = option('sizes', '200,1000').split(',').map(Number);
const report = option('report', null);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const cleanups = [];
const t = { after: (f) => cleanups.push(f) };
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sonlink-web-bench-'));

function native(program, args) {
  const started = performance.now();
  const result = spawnSync(path.join(nativeBuild, program), args, { cwd: work, input: '' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return performance.now() - started;
}

function makeParts(total) {
  const unit = fs.readFileSync(path.join(samplesDir, 'plain.mp3'));
  const names = [];
  for (let k = 1; k <= 4; k++) {
    const name = `part-${total}-${k}.mp3`;
    const fd = fs.openSync(path.join(work, name), 'w');
    for (let written = 0; written < total * 1e6 / 4; written += unit.length) fs.writeSync(fd, unit);
    fs.closeSync(fd);
    names.push(name);
  }
  return names;
}

// Sets `text` of element `id` aside, presses `label` and waits for `pattern`.
async function timed(ui, id, label, pattern) {
  if (process.env.SONLINK_BENCH_TRACE) console.error(`${label} -> ${pattern}`);
  await ui.page.$eval(`#${id}`, (e) => { e.textContent = ''; });
  const started = performance.now();
  await ui.press(label);
  await until(ui, id, pattern, Number(process.env.SONLINK_BENCH_WAIT || 900000));
  return performance.now() - started;
}

const rows = [];
try {
  const files = ['sonlink-module.wasm', 'sonlink-module.js', 'engine.js', 'worker.js', 'sonlink.js',
                 'page.js', 'zip.js', 'index.html', 'page.css'];
  const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(wasmBuild, 'page', f)), { level: 9 }).length;
  const wasmGz = gz(files[0]), allGz = files.reduce((sum, f) => sum + gz(f), 0);
  // From the request of the page to the module ready in its worker.
  const startups = [];
  const first = await openPage(t);
  for (let k = 0; k < runs; k++) {
    const started = performance.now();
    await first.page.reload();
    await first.page.waitForSelector('body[data-ready="yes"]');
    startups.push(performance.now() - started);
  }
  rows.push(['module size, gzip -9', '', `${(wasmGz / 1024).toFixed(0)} KiB (page ${(allGz / 1024).toFixed(0)} KiB)`, '', '']);
  rows.push(['start-up (page loaded, module ready)', '', `${median(startups).toFixed(0)} ms`, '', '']);
  for (const total of sizes) {
    const parts = makeParts(total);
    const ui = await openPage(t);
    const measures = { join: [], book: [], list: [], test: [], split: [] };
    const nativeMeasures = { join: [], book: [], list: [], test: [], split: [] };
    const input = (label) => ui.input(label);
    await (await input('Add MP3 files')).uploadFile(...parts.map((n) => path.join(work, n)));
    for (let k = 0; k < runs; k++) {
      for (const [kind, radio] of [['join', 'Plain wrapped file'], ['book', 'Book with chapters for players']]) {
        await ui.page.click(`::-p-aria([name="${radio}"])`);
        measures[kind].push(await timed(ui, 'make-status', 'Make', /is made/));
        await ui.download(900000);
        fs.rmSync(path.join(work, 'album_SONLINK.mp3'), { force: true });
        nativeMeasures[kind].push(native('sonlink', [...(kind === 'book' ? ['-c'] : []), 'album', ...parts]));
      }
      fs.rmSync(path.join(work, 'parts'), { recursive: true, force: true });
      const opened = performance.now();
      await ui.page.$eval('#open-status', (e) => { e.textContent = ''; });
      await (await input('Open a wrapped file')).uploadFile(path.join(work, 'album_SONLINK.mp3'));
      await until(ui, 'open-status', /members/, 900000);
      measures.list.push(performance.now() - opened);
      measures.test.push(await timed(ui, 'open-status', 'Test checksum', /: OK/));
      await ui.page.$$eval('#open-list input[type=checkbox]', (boxes) => boxes.forEach((b) => { b.checked = true; }));
      measures.split.push(await timed(ui, 'open-status', 'Download chosen', /written/));
      for (let d = 0; d < 4; d++) await ui.download(900000);
      nativeMeasures.list.push(native('sonlink', ['-l', 'album_SONLINK.mp3']));
      nativeMeasures.test.push(native('sonpart', ['-t', 'album_SONLINK.mp3']));
      nativeMeasures.split.push(native('sonpart', ['-d', 'parts', 'album_SONLINK.mp3']));
      fs.rmSync(path.join(work, 'parts'), { recursive: true, force: true });
    }
    for (const kind of Object.keys(measures)) {
      const page = median(measures[kind]), nat = median(nativeMeasures[kind]);
      rows.push([kind === 'book' ? 'join -c' : kind, `${total} MB`, `${page.toFixed(0)} ms`,
                 `${nat.toFixed(0)} ms`, (page / nat).toFixed(1)]);
    }
    for (const part of parts) fs.rmSync(path.join(work, part));
  }
} finally {
  for (const f of cleanups.reverse()) await f();
  fs.rmSync(work, { recursive: true, force: true });
}

const table = [
  '## In the browser',
  '',
  `Measured with \`node bench/web_bench.mjs --runs ${runs} --sizes ${sizes.join(',')}${report ? ` --report ${report}` : ''}\``,
  `on ${os.cpus().length} CPUs (${os.cpus()[0].model}), Debian's Chromium headless, inputs and outputs`,
  `in ${os.tmpdir()}; medians of ${runs} runs. The page's time runs from the button to its answer`,
  '(the download that follows is not counted); the inputs are four parts of a quarter of the size',
  'each, the outputs go to the private file system. "list" is opening the file in the page',
  '(index and checksum) against `sonlink -l`, "test" `sonpart -t`, "split" all members against',
  '`sonpart -d`.',
  '',
  '| task | size | page | native | page / native |',
  '|---|---|---|---|---|',
  ...rows.map((r) => `| ${r.join(' | ')} |`),
  '',
].join('\n');
process.stdout.write(table);
if (report) {
  const text = fs.existsSync(report) ? fs.readFileSync(report, 'utf8') : '';
  const at = text.indexOf('## In the browser');
  fs.writeFileSync(report, (at >= 0 ? text.slice(0, at) : text.replace(/\n*$/, '\n\n')) + table);
}
