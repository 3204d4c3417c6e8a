// What the tests of the WebAssembly build share: the two builds' programs,
// temporary directories, and every file below a directory with its bytes.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sourceDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const nativeBuild = process.env.SONLINK_NATIVE_BUILD || path.join(sourceDir, 'build');
export const wasmBuild = process.env.SONLINK_WASM_BUILD || path.join(sourceDir, 'build-wasm');
export const samplesDir = path.join(sourceDir, 'samples');

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sonlink-web-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs `program` (sonlink or sonpart) of one build in `dir`, with no input.
export function run(build, program, args, dir) {
  const command = build === 'native'
    ? [path.join(nativeBuild, program), args]
    : [process.execPath, [path.join(wasmBuild, `${program}.js`), ...args]];
  const result = spawnSync(command[0], command[1], { cwd: dir, input: '', maxBuffer: 1 << 26 });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout.toString('latin1'),
           stderr: result.stderr.toString('latin1') };
}

// Every file below `dir` (relative name -> bytes), and every directory.
// The SHA-256 of a file, read a block at a time: outputs may pass the 2 GiB
// that one read can hold.
export function hashOfFile(file) {
  const hash = createHash('sha256');
  const block = Buffer.alloc(16 << 20);
  const fd = fs.openSync(file, 'r');
  try {
    for (let n; (n = fs.readSync(fd, block, 0, block.length, null)) > 0;) hash.update(block.subarray(0, n));
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

export function tree(dir) {
  const found = {};
  const walk = (sub) => {
    for (const entry of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const name = path.posix.join(sub, entry.name);
      if (entry.isDirectory()) {
        found[name + '/'] = 'directory';
        walk(name);
      } else {
        found[name] = hashOfFile(path.join(dir, name));
      }
    }
  };
  walk('');
  return found;
}

export function copySamples(dir, names) {
  for (const name of names) {
    const [from, to] = Array.isArray(name) ? name : [name, name];
    fs.mkdirSync(path.dirname(path.join(dir, to)), { recursive: true });
    fs.copyFileSync(path.join(samplesDir, from), path.join(dir, to));
  }
}
