// The page's API (docs/web.md): SonLink runs the module in a worker and
// answers with what the command line prints and its status.
export class SonLink {
  static async start(workerUrl = new URL('worker.js', import.meta.url)) {
    const sonlink = new SonLink(new Worker(workerUrl));
    sonlink.features = await sonlink.request('start');
    return sonlink;
  }

  constructor(worker) {
    this.worker = worker;
    this.next = 0;
    this.pending = new Map();
    worker.onmessage = ({ data }) => {
      const call = this.pending.get(data.id);
      if (!call) return;
      if ('progress' in data) {
        if (call.onProgress) call.onProgress(data.progress);
        return;
      }
      this.pending.delete(data.id);
      if ('error' in data) call.reject(new Error(data.error));
      else call.resolve(data.result);
    };
  }

  request(op, args, onProgress) {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      this.worker.postMessage({ id, op, args });
    });
  }

  // Joins `files` (File objects, in member order) into NAME_SONLINK.mp3; a
  // book with `book: true`, whose title, artist and cover (a picture File)
  // are given or else chosen as sonlink -c chooses them. Resolves to
  // { status, stdout, stderr, output }, output being { path, file, size }
  // when the file was written.
  join(files, { name, book = false, title, artist, cover } = {}, onProgress) {
    return this.request('join', { files, options: { name, book, title, artist, cover } }, onProgress);
  }

  // What a book NAME of `files` gets where nothing is given, as sonlink -c
  // chooses it: { status, stdout, stderr, fields }, fields being { title,
  // artist, coverType, cover } (the cover's bytes; empty without one).
  bookFields(files, name) { return this.request('bookFields', { files, name }); }

  // Opens a wrapped file: { status, stdout, stderr, info }, info.members
  // being [{ name, size }] and the rest what is wrong with the file.
  open(file) { return this.request('open', { file }); }

  // The listing of the opened file, as sonlink -l (-lv with `verbose`).
  list(verbose = true) { return this.request('list', { verbose }); }

  // The checksum test of the opened file, as sonpart -t.
  test() { return this.request('test'); }

  // Writes the members `numbers` (from 1; all when empty) of the opened
  // file, as sonpart [-f] [-j] [--rescue] [-n]: { status, stdout, stderr,
  // directory, files }, each file { path, file, size, crc } (crc with
  // `zip: true`).
  extract(numbers = [], { force = false, rescue = false, junk = false, zip = false } = {}, onProgress) {
    return this.request('extract', { numbers, options: { force, rescue, junk, zip } }, onProgress);
  }

  // Lets the worker remove files it handed out.
  discard(files) {
    return this.request('discard', { paths: files.map((f) => f.file.name).filter(Boolean) });
  }
}
