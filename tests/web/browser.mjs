// Headless Chromium on the page, served from the build on the loopback:
// what the page's tests and the browser benchmarks drive. Chromium is
// Debian's, found on PATH or named by SONLINK_CHROMIUM; the screenshots go
// to SONLINK_WEB_ARTIFACTS, by default page-artifacts/ of the build.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import { wasmBuild } from './support.mjs';

const pageDir = path.join(wasmBuild, 'page');
const artifacts = process.env.SONLINK_WEB_ARTIFACTS || path.join(wasmBuild, 'page-artifacts');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm' };

function chromiumPath() {
  if (process.env.SONLINK_CHROMIUM) return process.env.SONLINK_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`]).stdout.toString().trim();
    if (found) return found;
  }
  throw new Error('no chromium on PATH (set SONLINK_CHROMIUM)');
}

// A static host for the page, on the loopback (a secure context).
function serve() {
  const server = http.createServer((request, response) => {
    const name = path.join(pageDir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    const file = name.endsWith('/') ? path.join(name, 'index.html') : name;
    if (!file.startsWith(pageDir) || !fs.existsSync(file)) { response.writeHead(404).end(); return; }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Opens the page in a new Chromium that `t` closes at its end; `cleanup(t)`
// removes a directory there too.
export async function openPage(t) {
  const server = await serve();
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Removed once the browser is closed, which writes into its profile to the end.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sonlink-web-profile-'));
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'sonlink-web-downloads-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
                                           protocolTimeout: 600000 });
  t.after(async () => {
    await browser.close();
    server.close();
    for (const dir of [profile, downloads]) fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Downloads land in `downloads` under their ids; `download()` waits for the next one.
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads,
                                                  eventsEnabled: true });
  const names = new Map(), finished = [], waiting = [];
  cdp.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on('Browser.downloadProgress', (e) => {
    if (e.state !== 'completed' && e.state !== 'canceled') return;
    const done = { name: names.get(e.guid), path: path.join(downloads, e.guid), state: e.state };
    if (waiting.length) waiting.shift()(done);
    else finished.push(done);
  });
  const download = (timeout = 60000) => new Promise((resolve, reject) => {
    if (finished.length) { resolve(finished.shift()); return; }
    const timer = setTimeout(async () => {
      const status = await page.$$eval('[role="status"]', (all) => all.map((e) => e.textContent));
      reject(new Error(`no download came; the page says ${JSON.stringify(status)}`));
    }, timeout);
    waiting.push((done) => { clearTimeout(timer); resolve(done); });
  });
  await page.goto(`${origin}/`);
  await page.waitForSelector('body[data-ready="yes"]');
  const ui = {
    page, download, errors,
    // The control of the label that reads `label`.
    input: async (label) => (await page.evaluateHandle((text) =>
      [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text)?.control, label)).asElement(),
    press: async (label) => (await page.waitForSelector(`::-p-aria([name="${label}"][role="button"])`)).click(),
    text: (id) => page.$eval(`#${id}`, (e) => e.textContent),
    // Every request the page made went to its own host.
    strangers: () => requests.filter((url) => !url.startsWith(origin) && !url.startsWith('blob:')),
    shot: async (name) => {
      fs.mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
    },
  };
  return ui;
}

// Waits until the text of element `id` matches; fails with the text it has.
export async function until(ui, id, pattern, timeout = 60000) {
  try {
    await ui.page.waitForFunction((i, p) => new RegExp(p).test(document.getElementById(i).textContent),
                                  { timeout }, id, pattern.source);
  } catch (e) {
    throw new Error(`#${id} never matched ${pattern}: ${JSON.stringify(await ui.text(id))}`);
  }
}
