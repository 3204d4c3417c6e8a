// The module's side of the page, shared by the worker (worker.js) and the
// tests under node: a file system for the module whose files keep their
// bytes in stores (the user's files, the origin private file system, or
// memory), and the operations of the API run on it.
'use strict';

(function (global) {
  const MiB = 1024 * 1024;
  // The user's files are read in blocks this large: each read of a File
  // costs far more than its bytes.
  const READ_BLOCK = 16 * MiB;
  const CHUNK = 16 * MiB;
  const WRITE_BLOCK = 16 * MiB;
  // The module's error numbers.
  const EIO = 29, ENOSPC = 51, ENODEV = 43, EINVAL = 28;

  function bytesOf(buffer, offset, length) {
    return new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length);
  }

  // A file of the user (a Blob), read only, through one cached block.
  class BlobStore {
    constructor(blob, readBlock) {
      this.blob = blob;
      this.readBlock = readBlock;
      this.cacheStart = 0;
      this.cache = new Uint8Array(0);
      this.input = true;
    }
    size() { return this.blob.size; }
    read(into, position) {
      const end = Math.min(position + into.length, this.blob.size);
      let done = 0;
      while (position + done < end) {
        const at = position + done;
        if (at < this.cacheStart || at >= this.cacheStart + this.cache.length) {
          this.cacheStart = at;
          this.cache = this.readBlock(this.blob, at, Math.min(at + READ_BLOCK, this.blob.size));
        }
        const from = at - this.cacheStart;
        const n = Math.min(end - at, this.cache.length - from);
        into.set(this.cache.subarray(from, from + n), done);
        done += n;
      }
      return done;
    }
    write() { throw new global.FS.ErrnoError(EIO); }
    truncate() { throw new global.FS.ErrnoError(EIO); }
    release() {}
  }

  // A file in memory, in chunks (never copied to grow).
  class MemoryStore {
    constructor() { this.chunks = []; this.length = 0; }
    size() { return this.length; }
    span(position, length, visit) {
      let done = 0;
      while (done < length) {
        const k = Math.floor((position + done) / CHUNK), from = (position + done) % CHUNK;
        const n = Math.min(length - done, CHUNK - from);
        visit(k, from, n, done);
        done += n;
      }
    }
    read(into, position) {
      const length = Math.max(0, Math.min(into.length, this.length - position));
      this.span(position, length, (k, from, n, done) => {
        if (this.chunks[k]) into.set(this.chunks[k].subarray(from, from + n), done);
        else into.fill(0, done, done + n);
      });
      return length;
    }
    write(data, position) {
      this.span(position, data.length, (k, from, n, done) => {
        if (!this.chunks[k]) this.chunks[k] = new Uint8Array(CHUNK);
        this.chunks[k].set(data.subarray(done, done + n), from);
      });
      this.length = Math.max(this.length, position + data.length);
      return data.length;
    }
    truncate(length) {
      if (length < this.length) {
        this.chunks.length = Math.ceil(length / CHUNK);
        const last = this.chunks[this.chunks.length - 1];
        if (last && length % CHUNK) last.fill(0, length % CHUNK);
      }
      this.length = length;
    }
    release() { this.chunks = []; this.length = 0; }
    // The bytes as a Blob, in parts of one chunk (a part over 2 GiB cannot be made).
    blob(type) {
      const parts = [];
      this.span(0, this.length, (k, from, n) => {
        parts.push(this.chunks[k] ? this.chunks[k].subarray(from, from + n) : new Uint8Array(n));
      });
      return new Blob(parts, { type });
    }
  }

  // A file of the origin private file system, through its synchronous
  // handle. Writes that follow each other are gathered into large ones: a
  // call into the browser costs more than the bytes of a small block.
  class HandleStore {
    constructor(entry, handle) {
      this.entry = entry;
      this.handle = handle;
      this.pending = new Uint8Array(WRITE_BLOCK);
      this.pendingStart = 0;
      this.pendingLength = 0;
    }
    settle() {
      if (this.pendingLength === 0) return;
      const data = this.pending.subarray(0, this.pendingLength);
      this.pendingLength = 0;
      this.put(data, this.pendingStart);
    }
    put(data, position) {
      if (this.handle.write(data, { at: position }) < data.length) throw new global.FS.ErrnoError(ENOSPC);
    }
    size() { this.settle(); return this.handle.getSize(); }
    read(into, position) { this.settle(); return this.handle.read(into, { at: position }); }
    write(data, position) {
      const follows = position === this.pendingStart + this.pendingLength;
      if (!follows || this.pendingLength + data.length > WRITE_BLOCK) this.settle();
      if (data.length >= WRITE_BLOCK) {
        this.put(data, position);
      } else {
        if (this.pendingLength === 0) this.pendingStart = position;
        this.pending.set(data, this.pendingLength);
        this.pendingLength += data.length;
      }
      return data.length;
    }
    truncate(length) { this.settle(); this.handle.truncate(length); }
    flush() { this.settle(); this.handle.flush(); }
    release() { this.pendingLength = 0; this.handle.truncate(0); }
  }

  // Puts the stores under the files of the module's MEMFS: directories stay
  // MEMFS's, every regular file keeps its bytes in the store it was given
  // (the user's files) or that `newStore` gives it when it is created.
  function installStores(Module, newStore, onWrite) {
    const FS = Module.FS;
    global.FS = FS;
    const MEMFS = FS.filesystems.MEMFS;
    FS.writeFile('/tmp/.tables', '');  // MEMFS makes its tables with its first file
    FS.unlink('/tmp/.tables');
    const table = MEMFS.ops_table;
    const storeOf = (node) => node.store || (node.store = newStore());
    const release = (node) => { if (node && node.store) node.store.release(); node.store = null; };
    const fileNode = table.file.node;
    const memfsGetattr = fileNode.getattr, memfsSetattr = fileNode.setattr;
    fileNode.getattr = (node) => {
      const attr = memfsGetattr(node);
      attr.size = node.store ? node.store.size() : 0;
      attr.blocks = Math.ceil(attr.size / attr.blksize);
      return attr;
    };
    fileNode.setattr = (node, attr) => {
      const { size, ...rest } = attr;
      memfsSetattr(node, rest);
      if (size !== undefined) storeOf(node).truncate(size);
    };
    const stream = table.file.stream;
    stream.llseek = (s, offset, whence) => {
      let position = offset;
      if (whence === 1) position += s.position;
      else if (whence === 2) position += storeOf(s.node).size();
      if (position < 0) throw new FS.ErrnoError(EINVAL);
      return position;
    };
    stream.read = (s, buffer, offset, length, position) =>
      storeOf(s.node).read(bytesOf(buffer, offset, length), position);
    stream.write = (s, buffer, offset, length, position) => {
      const n = storeOf(s.node).write(bytesOf(buffer, offset, length), position);
      if (onWrite) onWrite(n);
      return n;
    };
    stream.allocate = (s, offset, length) => {
      const store = storeOf(s.node);
      if (store.size() < offset + length) store.truncate(offset + length);
    };
    stream.mmap = () => { throw new FS.ErrnoError(ENODEV); };
    stream.msync = () => 0;
    // A file that goes, or is replaced by a rename, gives its store back.
    const dir = table.dir.node;
    const unlink = dir.unlink, rename = dir.rename;
    dir.unlink = (parent, name) => {
      const node = parent.contents[name];
      unlink(parent, name);
      release(node);
    };
    dir.rename = (node, newDir, newName) => {
      const replaced = newDir.contents[newName];
      rename(node, newDir, newName);
      if (replaced && replaced !== node && FS.isFile(replaced.mode)) release(replaced);
    };
  }

  // The operations of the API on one module. `readBlock(blob, start, end)`
  // reads the bytes of a user's file synchronously.
  class Engine {
    constructor(Module, options) {
      this.Module = Module;
      this.FS = Module.FS;
      this.newStore = options.newStore;
      this.readBlock = options.readBlock;
      this.onWrite = null;
      installStores(Module, () => this.newStore(), (n) => { if (this.onWrite) this.onWrite(n); });
      this.round = 0;
      this.dirs = {};  // the working directory of each task
      this.opened = null;
    }

    // A fresh working directory for `task` ('make', 'open') with the user's
    // files in it; that task's files of the round before go.
    begin(task, files) {
      const FS = this.FS;
      if (this.dirs[task]) this.removeTree(this.dirs[task]);
      const dir = this.dirs[task] = `/${task}${++this.round}`;
      FS.mkdir(dir);
      for (const file of files) {
        const node = FS.mknod(`${dir}/${file.name}`, 0o100444, 0);
        node.store = new BlobStore(file, this.readBlock);
      }
    }

    removeTree(path) {
      const FS = this.FS;
      for (const name of FS.readdir(path)) {
        if (name === '.' || name === '..') continue;
        const child = `${path}/${name}`;
        if (FS.isDir(FS.lstat(child).mode)) this.removeTree(child);
        else FS.unlink(child);
      }
      FS.chdir('/');
      FS.rmdir(path);
    }

    // Calls the module's `name` with string, number and string-array
    // arguments; its status and what it printed.
    call(task, name, args) {
      const M = this.Module;
      this.FS.chdir(this.dirs[task]);
      const allocated = [];
      const cString = (text) => {
        const size = M.lengthBytesUTF8(text) + 1;
        const at = M._malloc(size);
        M.stringToUTF8(text, at, size);
        allocated.push(at);
        return at;
      };
      const words = (values, store) => {
        const at = M._malloc(4 * values.length + 4);
        allocated.push(at);
        values.forEach((v, k) => { M.HEAP32[(at >> 2) + k] = store(v); });
        return at;
      };
      const native = [];
      for (const arg of args) {
        if (typeof arg === 'string') native.push(cString(arg));
        else if (Array.isArray(arg) && arg.every((a) => typeof a === 'string')) {
          native.push(arg.length, words(arg, cString));
        } else if (Array.isArray(arg)) native.push(arg.length, words(arg, (v) => v));
        else native.push(arg ? Number(arg) : 0);
      }
      M.output.length = 0;
      M.errors.length = 0;
      let status;
      try {
        status = M['_' + name](...native);
      } finally {
        allocated.forEach((at) => M._free(at));
      }
      const text = (bytes) => new TextDecoder().decode(new Uint8Array(bytes));
      return { status: status > 127 ? status - 256 : status, stdout: text(M.output),
               stderr: text(M.errors) };
    }

    // Every regular file below the task's directory that the module wrote.
    written(task, sub = '') {
      const FS = this.FS;
      const dir = this.dirs[task];
      const found = [];
      for (const name of FS.readdir(dir + sub)) {
        if (name === '.' || name === '..') continue;
        const path = `${sub}/${name}`;
        const node = FS.lookupPath(dir + path).node;
        if (FS.isDir(node.mode)) found.push(...this.written(task, path));
        else if (node.store && !node.store.input) found.push({ path: path.slice(1), store: node.store });
      }
      return found;
    }

    // The API (see docs/web.md).
    join(files, options) {
      this.begin('make', files);
      const names = files.map((f) => f.name);
      let cover = null;
      if (options.cover) {
        // The picture stands in a folder of its own, where no input's name can be.
        this.FS.mkdir(`${this.dirs.make}/.cover`);
        const node = this.FS.mknod(`${this.dirs.make}/.cover/${options.cover.name}`, 0o100444, 0);
        node.store = new BlobStore(options.cover, this.readBlock);
        cover = `.cover/${options.cover.name}`;
      }
      const result = options.add
        ? this.call('make', 'sonlink_add', [options.name, !!options.book, names])
        : this.call('make', 'sonlink_rezi', [options.name, !!options.book, options.title ?? null,
                                             options.artist ?? null, cover, names]);
      const made = this.written('make');
      result.output = made.length ? made[0] : null;
      return result;
    }

    bookFields(files, name) {
      this.begin('book', files);
      const M = this.Module;
      const result = this.call('book', 'sonlink_book', [name || 'album', files.map((f) => f.name)]);
      result.fields = JSON.parse(M.UTF8ToString(M._sonlink_book_fields()));
      const size = M._malloc(4);
      const at = M._sonlink_book_cover(size);
      result.fields.cover = M.HEAPU8.slice(at, at + M.HEAP32[size >> 2]);
      M._free(size);
      this.removeTree(this.dirs.book);
      delete this.dirs.book;
      return result;
    }

    open(file) {
      this.begin('open', [file]);
      const result = this.call('open', 'sonlink_open', [file.name]);
      result.info = JSON.parse(this.Module.UTF8ToString(this.Module._sonlink_opened()));
      this.opened = result.status === 0 ? file : null;
      this.openedName = file.name;
      return result;
    }

    list(verbose) { return this.call('open', 'sonlink_list', [this.openedName, !!verbose]); }

    test() { return this.call('open', 'sonlink_test', [this.openedName]); }

    extract(numbers, options = {}) {
      const directory = `parts${++this.round}`;
      const result = this.call('open', 'sonlink_extract', [this.openedName, directory, !!options.force,
                                                           !!options.rescue, !!options.junk, numbers || []]);
      result.directory = directory;
      result.files = this.written('open', `/${directory}`)
        .map((f) => ({ ...f, path: f.path.slice(directory.length + 1) }));
      return result;
    }
  }

  // The module's options: what it prints is kept byte for byte, and its
  // standard input is empty (a question is answered no).
  function moduleOptions(extra) {
    const output = [], errors = [];
    return Object.assign({ output, errors, stdin: () => null,
                           stdout: (c) => { output.push(c & 255); },
                           stderr: (c) => { errors.push(c & 255); } }, extra);
  }

  const api = { Engine, BlobStore, MemoryStore, HandleStore, moduleOptions, MiB };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else global.SonLinkEngine = api;
})(typeof self !== 'undefined' ? self : globalThis);
