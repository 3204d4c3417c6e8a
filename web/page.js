// The page: Make (join files into a wrapped file or a book) and Open (list,
// test and take out the members of a wrapped file), on the API of sonlink.js.
import { SonLink } from './sonlink.js';
import { makeZip } from './zip.js';

const $ = (id) => document.getElementById(id);
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const sonlinkReady = SonLink.start();

function sizeText(bytes) {
  const units = ['bytes', 'KB', 'MB', 'GB'];
  let value = bytes, unit = 0;
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

function durationText(seconds) {
  if (!Number.isFinite(seconds)) return '–';
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The duration as the browser's own decoder finds it; unknown after a while.
function duration(file) {
  return new Promise((resolve) => {
    const audio = new Audio();
    const url = URL.createObjectURL(file);
    const done = (value) => { URL.revokeObjectURL(url); resolve(value); };
    audio.preload = 'metadata';
    audio.onloadedmetadata = () => done(audio.duration);
    audio.onerror = () => done(NaN);
    setTimeout(() => done(NaN), 5000);
    audio.src = url;
  });
}

function button(text, label, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', action);
  return b;
}

function cell(row, content) {
  const td = row.insertCell();
  if (content instanceof Node) td.append(content);
  else td.textContent = content;
  return td;
}

// Shows what SonLink said and its status.
function report(prefix, result, success) {
  $(`${prefix}-log`).textContent = result.stdout + result.stderr;
  const status = $(`${prefix}-status`);
  status.textContent = result.status === 0 ? success
    : `Failed (status ${result.status}): ${lastLine(result.stderr) || 'see the messages above'}`;
  status.className = result.status === 0 ? '' : 'error';
}

function lastLine(text) {
  return text.trim().split('\n').filter(Boolean).pop() || '';
}

function fail(prefix, error) {
  const status = $(`${prefix}-status`);
  status.textContent = `Error: ${error.message || error}`;
  status.className = 'error';
}

function offerDownload(where, name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.textContent = `Download ${name} (${sizeText(blob.size)})`;
  const line = document.createElement('div');
  line.append(a);
  $(where).append(line);
  a.click();
}

function dropZone(zone, input, take) {
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    take([...e.dataTransfer.files]);
  });
  input.addEventListener('change', () => { take([...input.files]); input.value = ''; });
}

// --- Make

let makeFiles = [];  // [{ file, duration }]
let made = null;

function renderMakeList() {
  const body = $('make-list').tBodies[0];
  body.replaceChildren();
  makeFiles.forEach((entry, k) => {
    const row = body.insertRow();
    row.draggable = true;
    row.dataset.index = k;
    const name = entry.file.name;
    cell(row, String(k + 1));
    cell(row, name);
    cell(row, sizeText(entry.file.size));
    cell(row, durationText(entry.duration));
    const order = cell(row, '');
    order.append(button('Up', `Move ${name} up`, () => move(k, k - 1)),
                 button('Down', `Move ${name} down`, () => move(k, k + 1)),
                 button('Remove', `Remove ${name}`, () => { makeFiles.splice(k, 1); renderMakeList(); }));
    row.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', String(k)));
    row.addEventListener('dragover', (e) => e.preventDefault());
    row.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      move(Number(e.dataTransfer.getData('text/plain')), k);
    });
  });
  $('make-button').disabled = makeFiles.length < 1;
  showBookFields();
}

// The title, artist and cover the book would get, from the module; a field
// the user changed, and a picture the user chose, stay theirs.
let bookRound = 0;
let coverPicture = null;
const edited = { title: false, artist: false };
async function showBookFields() {
  if ($('book-fields').hidden || makeFiles.length === 0) return;
  const round = ++bookRound;
  const sonlink = await sonlinkReady;
  const result = await sonlink.bookFields(makeFiles.map((e) => e.file), outputName());
  if (round !== bookRound) return;
  const { fields } = result;
  if (!edited.title) $('book-title').value = fields?.title ?? '';
  if (!edited.artist) $('book-artist').value = fields?.artist ?? '';
  if (coverPicture) showCover(coverPicture, 'Cover (your picture)');
  else if (fields?.cover?.length) showCover(new Blob([fields.cover], { type: fields.coverType }), 'Cover');
  else showCover(null, result.status === 0 ? 'No cover' : lastLine(result.stderr));
}

function showCover(blob, caption) {
  const cover = $('book-cover');
  if (cover.src) URL.revokeObjectURL(cover.src);
  if (blob) {
    cover.src = URL.createObjectURL(blob);
    cover.alt = 'Cover of the book';
  } else {
    cover.removeAttribute('src');
    cover.alt = '';
  }
  $('book-cover-caption').textContent = caption;
}

const outputName = () => $('make-name').value.trim() || 'album';

function move(from, to) {
  if (to < 0 || to >= makeFiles.length || from === to) return;
  const [entry] = makeFiles.splice(from, 1);
  makeFiles.splice(to, 0, entry);
  renderMakeList();
}

function addMakeFiles(files) {
  const added = files.map((file) => ({ file, duration: NaN }));
  makeFiles.push(...added);
  makeFiles.sort((a, b) => collator.compare(a.file.name, b.file.name));
  renderMakeList();
  for (const entry of added) {
    duration(entry.file).then((seconds) => { entry.duration = seconds; renderMakeList(); });
  }
}

async function make() {
  const sonlink = await sonlinkReady;
  const book = document.querySelector('input[name="kind"]:checked').value === 'book';
  const name = outputName();
  $('make-button').disabled = true;
  $('make-status').className = '';
  $('make-status').textContent = 'Making…';
  $('make-progress').value = 0;
  try {
    if (made) await sonlink.discard([made]);
    const choices = book ? {
      title: edited.title ? $('book-title').value : undefined,
      artist: edited.artist ? $('book-artist').value : undefined,
      cover: coverPicture || undefined,
    } : {};
    const result = await sonlink.join(makeFiles.map((e) => e.file), { name, book, ...choices },
                                      (p) => { $('make-progress').value = p; });
    report('make', result, `${name}_SONLINK.mp3 is made.`);
    made = result.output;
    if (result.status === 0 && made) {
      $('make-progress').value = 1;
      offerDownload('make-download', made.path, made.file);
    }
  } catch (e) {
    fail('make', e);
  } finally {
    $('make-button').disabled = makeFiles.length < 1;
  }
}

// --- Open

let opened = null;  // { file, members }
let handedOut = [];

function setOpenButtons(enabled) {
  for (const id of ['open-test', 'open-chosen', 'open-zip']) $(id).disabled = !enabled;
}

async function openFile(files) {
  if (files.length !== 1) { fail('open', new Error('Open one wrapped file at a time.')); return; }
  const sonlink = await sonlinkReady;
  const file = files[0];
  setOpenButtons(false);
  $('open-rescue').hidden = true;
  $('open-list').tBodies[0].replaceChildren();
  $('open-status').textContent = `Reading ${file.name}…`;
  try {
    const result = await sonlink.open(file);
    if (result.status !== 0) {
      report('open', result, '');
      opened = null;
      return;
    }
    const listing = await sonlink.list(true);
    const { info } = result;
    opened = { file, members: info.members };
    renderMembers();
    setOpenButtons(info.members.length > 0);
    $('open-log').textContent = listing.stdout + listing.stderr;
    const trouble = info.damage || (info.badChecksum ? 'Error: bad CRC, the file might be damaged!' : '');
    if (trouble) {
      const test = await sonlink.test();
      report('open', { ...test, stdout: listing.stdout + listing.stderr + test.stdout }, '');
      $('open-status').textContent = `${lastLine(test.stdout)} — the members it holds can still be saved.`;
      $('open-status').className = 'error';
      $('open-rescue').hidden = false;
      $('open-rescue').disabled = false;
    } else {
      $('open-status').className = '';
      $('open-status').textContent = `${file.name}: ${info.members.length} members.`;
    }
  } catch (e) {
    fail('open', e);
  }
}

function renderMembers() {
  const body = $('open-list').tBodies[0];
  body.replaceChildren();
  opened.members.forEach((member, k) => {
    const row = body.insertRow();
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = String(k + 1);
    box.setAttribute('aria-label', `Choose ${member.name}`);
    cell(row, box);
    cell(row, String(k + 1));
    cell(row, member.name);
    cell(row, sizeText(member.size));
    cell(row, button('Download', `Download ${member.name}`, () => extract([k + 1])));
  });
}

const baseName = (path) => path.split('/').pop();

async function extract(numbers, { zip = false, rescue = false } = {}) {
  const sonlink = await sonlinkReady;
  $('open-progress').value = 0;
  $('open-status').className = '';
  $('open-status').textContent = 'Taking the members out…';
  try {
    if (handedOut.length) await sonlink.discard(handedOut);
    const result = await sonlink.extract(numbers, { zip, rescue },
                                         (p) => { $('open-progress').value = p; });
    handedOut = result.files;
    // The members' paths, without the folder they were written into.
    const inFolder = (text) => text.replaceAll(`${result.directory}/`, '');
    $('open-log').textContent = inFolder(result.stdout) + inFolder(result.stderr);
    const status = $('open-status');
    status.textContent = result.status === 0 ? `${result.files.length} written.`
      : `${result.files.length} written, not everything: ${lastLine(result.stderr)}`;
    status.className = result.status === 0 ? '' : 'error';
    $('open-progress').value = 1;
    if (zip) {
      const name = opened.file.name.replace(/(_SONLINK)?\.mp3$/i, '') + '.zip';
      offerDownload('open-download', name, makeZip(result.files));
    } else {
      for (const f of result.files) offerDownload('open-download', baseName(f.path), f.file);
    }
  } catch (e) {
    fail('open', e);
  }
}

async function test() {
  const sonlink = await sonlinkReady;
  try {
    const result = await sonlink.test();
    report('open', result, lastLine(result.stdout));
  } catch (e) {
    fail('open', e);
  }
}

// --- Start

dropZone($('make-drop'), $('make-files'), addMakeFiles);
dropZone($('open-drop'), $('open-file'), openFile);
$('make-button').addEventListener('click', make);
$('open-test').addEventListener('click', test);
$('open-chosen').addEventListener('click', () => {
  const chosen = [...$('open-list').querySelectorAll('input:checked')].map((b) => Number(b.value));
  if (chosen.length === 0) { fail('open', new Error('Choose the members to download first.')); return; }
  extract(chosen);
});
$('open-zip').addEventListener('click', () => extract([], { zip: true }));
$('open-rescue').addEventListener('click', () => extract([], { rescue: true }));
document.querySelectorAll('input[name="kind"]').forEach((radio) => radio.addEventListener('change', () => {
  $('book-fields').hidden = document.querySelector('input[name="kind"]:checked').value !== 'book';
  showBookFields();
}));
$('book-fields').hidden = true;
for (const field of ['title', 'artist']) {
  $(`book-${field}`).addEventListener('input', () => { edited[field] = true; });
}
$('book-cover-file').addEventListener('change', () => {
  coverPicture = $('book-cover-file').files[0] || null;
  showBookFields();
});
$('book-cover-clear').addEventListener('click', () => {
  coverPicture = null;
  $('book-cover-file').value = '';
  showBookFields();
});
$('make-name').addEventListener('change', showBookFields);
renderMakeList();
sonlinkReady.then((sonlink) => {
  $('storage-note').textContent = sonlink.features.privateFileSystem
    ? 'Made files are kept in this site\'s private storage until they are downloaded.'
    : 'This browser has no private file system for the site: made files are held in memory, ' +
      'and files above about 1 GB may fail.';
  document.body.dataset.ready = 'yes';
}, (e) => fail('make', e));
