// Plays MP3 files in headless Chromium and records, through Web Audio, what an
// <audio> element plays: the length it shows, and the sound right after each
// seek or over a whole playback. Prints one JSON object per file; the sound is
// written as raw little-endian float32 mono at 44.1 kHz next to --out.
//
// Usage: node bench/browser_seeks.mjs [--chromium PATH] [--modules DIR]
//          [--seeks S1,S2,...] [--capture SECONDS] [--play] --out PREFIX FILE...
// --modules is the folder whose node_modules holds puppeteer-core
// (`npm install puppeteer-core` there; it downloads no browser). Each seek is
// made while paused; the recording starts with play() and runs for --capture
// seconds. --play then plays from 0 to the end in real time. The media
// pipeline's messages (as chrome://media-internals shows them) are kept too.
// bench/browser_seeks.py drives it and locates the recorded sound.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const args = { chromium: '/usr/bin/chromium', modules: null, seeks: [], capture: 1.0, play: false,
               out: null, files: [] };
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a === '--chromium') args.chromium = process.argv[++i];
  else if (a === '--modules') args.modules = process.argv[++i];
  else if (a === '--seeks') args.seeks = process.argv[++i].split(',').filter(Boolean).map(Number);
  else if (a === '--capture') args.capture = Number(process.argv[++i]);
  else if (a === '--play') args.play = true;
  else if (a === '--out') args.out = process.argv[++i];
  else args.files.push(a);
}
if (!args.out || args.files.length === 0) {
  console.error('usage: browser_seeks.mjs [--seeks S1,S2] [--play] --out PREFIX FILE...');
  process.exit(2);
}
const require = createRequire(args.modules ? path.join(path.resolve(args.modules), 'x.js') : import.meta.url);
const puppeteer = require('puppeteer-core');

// A file server with byte ranges, as media elements need to seek.
const files = args.files.map((f) => path.resolve(f));
const server = http.createServer((req, res) => {
  const index = Number(new URL(req.url, 'http://x').pathname.slice(1).split('.')[0]);
  if (req.url === '/') {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>browser seeks</title>');
    return;
  }
  if (!(index >= 0 && index < files.length)) { res.writeHead(404); res.end(); return; }
  const size = fs.statSync(files[index]).size;
  const range = /bytes=(\d*)-(\d*)/.exec(req.headers.range || '');
  let start = 0, end = size - 1, status = 200;
  if (range) {
    status = 206;
    if (range[1] === '') start = size - Number(range[2]);
    else { start = Number(range[1]); if (range[2] !== '') end = Math.min(end, Number(range[2])); }
  }
  res.writeHead(status, { 'content-type': 'audio/mpeg', 'accept-ranges': 'bytes', 'content-length': end - start + 1,
                          ...(range ? { 'content-range': `bytes ${start}-${end}/${size}` } : {}) });
  fs.createReadStream(files[index], { start, end }).on('error', () => res.destroy()).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-seeks-'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
               `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: args.chromium, headless: true, args: flags,
                                         ignoreDefaultArgs: true, userDataDir: profile,
                                         protocolTimeout: 0 });

// Runs in the page: records channel mean of what the element plays.
async function measure(url, seeks, capture, play) {
  const worklet = `registerProcessor('rec', class extends AudioWorkletProcessor {
    constructor() { super(); this.on = false; this.parts = [];
      this.port.onmessage = (e) => { if (e.data === 'start') { this.on = true; this.parts = []; }
        else { this.on = false; this.port.postMessage(this.parts); this.parts = []; } }; }
    process(inputs) { const c = inputs[0]; if (this.on && c.length) { const m = new Float32Array(c[0].length);
      for (const ch of c) for (let i = 0; i < m.length; ++i) m[i] += ch[i] / c.length; this.parts.push(m); }
      return true; } });`;
  const ctx = new AudioContext({ sampleRate: 44100 });
  await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([worklet], { type: 'application/javascript' })));
  const audio = new Audio();
  audio.preload = 'auto';
  const events = [];
  const t0 = performance.now();
  const note = (what, extra) => events.push({ at: +((performance.now() - t0) / 1000).toFixed(3), what,
                                              time: audio.currentTime, duration: audio.duration, ...extra });
  audio.addEventListener('durationchange', () => note('durationchange'));
  audio.addEventListener('ended', () => note('ended'));
  audio.addEventListener('error', () => note('error', { code: audio.error?.code, message: audio.error?.message }));
  const node = new AudioWorkletNode(ctx, 'rec');
  ctx.createMediaElementSource(audio).connect(node);
  node.connect(ctx.destination);
  await ctx.resume();
  const once = (name) => new Promise((ok) => audio.addEventListener(name, ok, { once: true }));
  const failed = once('error').then(() => 'error');
  audio.src = url;
  if (await Promise.race([once('loadedmetadata'), failed]) === 'error') return { events };
  const shown = audio.duration;
  const stop = () => new Promise((ok) => { node.port.onmessage = (e) => {
    const n = e.data.reduce((s, p) => s + p.length, 0); const all = new Float32Array(n); let k = 0;
    for (const p of e.data) { all.set(p, k); k += p.length; } ok(all); }; node.port.postMessage('stop'); });
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const result = { duration: shown, seeks: [], events };
  const b64 = (f) => { const u = new Uint8Array(f.buffer); let s = ''; for (let i = 0; i < u.length; i += 32768)
    s += String.fromCharCode.apply(null, u.subarray(i, i + 32768)); return btoa(s); };
  const settled = (promise) => Promise.race([promise, failed, sleep(15000).then(() => 'timeout')]);
  for (const target of seeks) {
    audio.pause();
    const seeked = once('seeked');
    audio.currentTime = target;
    if (await settled(seeked) === 'timeout') note('seek timed out', { target });
    const before = audio.currentTime;
    node.port.postMessage('start');
    await settled(audio.play().catch((e) => note('play failed', { message: String(e) })));
    await sleep(capture * 1000 + 300);
    audio.pause();
    const samples = await stop();
    result.seeks.push({ target, before, after: audio.currentTime, samples: b64(samples) });
  }
  if (play) {
    audio.pause();
    const seeked = once('seeked');
    audio.currentTime = 0;
    if (await settled(seeked) === 'timeout') note('seek timed out', { target: 0 });
    node.port.postMessage('start');
    const finished = Promise.race([once('ended'), failed]);
    await settled(audio.play().catch((e) => note('play failed', { message: String(e) })));
    // Stops a playback that stalls: no progress for ten seconds.
    let last = -1, still = 0;
    while (await Promise.race([finished.then(() => true), sleep(1000).then(() => false)]) === false) {
      if (audio.currentTime === last) { if (++still >= 10) { note('stalled'); break; } } else still = 0;
      last = audio.currentTime;
    }
    await sleep(500);
    result.played = b64(await stop());
    result.end = audio.currentTime;
    result.endDuration = audio.duration;
  }
  return result;
}

const results = await Promise.all(files.map(async (file, index) => {
  const page = await browser.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  // The media pipeline's own log, as chrome://media-internals shows it.
  const media = [];
  const cdp = await page.createCDPSession();
  cdp.on('Media.playerMessagesLogged', (e) => { for (const m of e.messages) media.push(`${m.level}: ${m.message}`); });
  cdp.on('Media.playerErrorsRaised', (e) => { for (const m of e.errors) media.push(`error: ${JSON.stringify(m)}`); });
  await cdp.send('Media.enable');
  await page.goto(`${base}/`);
  const r = await page.evaluate(measure, `${base}/${index}.mp3`, args.seeks, args.capture, args.play);
  const write = (b64, suffix) => { const name = `${args.out}.${index}.${suffix}.f32`;
                                   fs.writeFileSync(name, Buffer.from(b64, 'base64')); return name; };
  for (const [k, s] of (r.seeks || []).entries()) { s.samples = write(s.samples, `seek${k}`); }
  if (r.played) r.played = write(r.played, 'play');
  await page.close();
  return { file, ...r, logs, media };
}));
for (const r of results) console.log(JSON.stringify(r));
await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });
