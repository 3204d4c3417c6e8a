// The page's worker: runs the module and answers the API's requests
// (sonlink.js). Outputs go to the origin private file system, through
// synchronous access handles, and are handed to the page as files on disk;
// where that file system is missing they are kept in memory.
'use strict';
importScripts('engine.js', 'sonlink-module.js');
const { Engine, MemoryStore, HandleStore, moduleOptions } = self.SonLinkEngine;

let Module = null;  // the module the engine runs
let engine = null;
let folder = null;  // the private file system's folder of the page, or null
const pool = [];    // handles opened ahead, since the module cannot wait for one
let counter = 0;

const readBlock = (blob, start, end) =>
  new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(start, end)));

async function openFolder() {
  try {
    const root = await navigator.storage.getDirectory();
    // What an earlier visit left is not needed any more.
    await root.removeEntry('sonlink', { recursive: true }).catch(() => {});
    const dir = await root.getDirectoryHandle('sonlink', { create: true });
    const probe = await dir.getFileHandle('probe', { create: true });
    (await probe.createSyncAccessHandle()).close();
    await dir.removeEntry('probe');
    return dir;
  } catch (e) {
    return null;
  }
}

async function fillPool(count) {
  if (!folder) return;
  while (pool.length < count) {
    const entry = await folder.getFileHandle(`file-${counter++}`, { create: true });
    const store = new HandleStore(entry, await entry.createSyncAccessHandle());
    store.release = () => {
      if (store.closed) return;
      HandleStore.prototype.release.call(store);
      pool.push(store);
    };
    pool.push(store);
  }
}

function newStore() {
  if (!folder) return new MemoryStore();
  const store = pool.pop();
  if (!store) throw new self.FS.ErrnoError(51);  // no space left
  return store;
}

// CRC-32 (for the zip), in blocks read into the module's memory and taken
// there by the library the module links.
const CRC_BLOCK = 16 * 1024 * 1024;
let crcBlock = 0;
function crcOf(store) {
  if (!crcBlock) crcBlock = Module._malloc(CRC_BLOCK);
  let crc = 0;
  for (let at = 0, size = store.size(); at < size; at += CRC_BLOCK) {
    const n = store.read(Module.HEAPU8.subarray(crcBlock, crcBlock + CRC_BLOCK), at);
    crc = Module._sonlink_crc32(crc, crcBlock, n);
  }
  return crc >>> 0;
}

// A file the module wrote, as a File on disk or a Blob in memory; the
// store leaves the module's file system.
async function handOut(written, withCrc) {
  const { path, store } = written;
  const crc = withCrc ? crcOf(store) : undefined;
  const size = store.size();
  let file;
  if (store instanceof HandleStore) {
    store.flush();
    store.handle.close();
    store.closed = true;
    // The module's file system keeps the name until its round ends.
    store.size = () => size;
    store.read = () => { throw new self.FS.ErrnoError(29); };
    file = await store.entry.getFile();
  } else {
    file = store.blob('audio/mpeg');
    store.release();
  }
  return { path, file, size, crc };
}

function progress(id, total) {
  let done = 0, shown = 0;
  engine.onWrite = (n) => {
    done += n;
    const now = Date.now();
    if (now - shown > 100) {
      shown = now;
      self.postMessage({ id, progress: Math.min(1, done / total) });
    }
  };
}

const operations = {
  async join({ files, options }, id) {
    await fillPool(2);
    progress(id, files.reduce((sum, f) => sum + f.size, 0) || 1);
    const result = engine.join(files, options);
    if (result.output) result.output = await handOut(result.output);
    return result;
  },
  async bookFields({ files, name }) { return engine.bookFields(files, name); },
  async open({ file }) { return engine.open(file); },
  async list({ verbose }) { return engine.list(verbose); },
  async test() { return engine.test(); },
  async extract({ numbers, options }, id) {
    const members = engine.opened ? (numbers.length || 255) : 0;
    await fillPool(members + 2);
    progress(id, engine.opened ? engine.opened.size : 1);
    const result = engine.extract(numbers, options);
    const files = [];
    for (const written of result.files) files.push(await handOut(written, options.zip));
    result.files = files;
    return result;
  },
  // Files handed out earlier that the page no longer needs.
  async discard({ paths }) {
    for (const name of paths) await folder?.removeEntry(name).catch(() => {});
    return {};
  },
};

const ready = (async () => {
  folder = await openFolder();
  Module = await createSonLinkModule(moduleOptions({}));
  engine = new Engine(Module, { newStore, readBlock });
  return { privateFileSystem: !!folder };
})();

let queue = Promise.resolve();
self.onmessage = (event) => {
  const { id, op, args } = event.data;
  queue = queue.then(async () => {
    try {
      const started = await ready;
      const result = op === 'start' ? started : await operations[op](args || {}, id);
      if (engine) engine.onWrite = null;
      self.postMessage({ id, result });
    } catch (e) {
      self.postMessage({ id, error: String(e && e.message || e) });
    }
  });
};
