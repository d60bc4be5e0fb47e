'use strict';
// Applies a patch in the "*** Begin Patch" envelope (Add File, Delete File, Update File with an
// optional Move to, and @@ hunks). The whole patch is parsed and matched against the files before
// anything is written; the writes go through temporary files and backups, so a patch that fails
// leaves every file as it was.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

class PatchError extends Error {}

const BEGIN = '*** Begin Patch';
const END = '*** End Patch';

function parsePatch(text) {
  if (typeof text !== 'string') throw new PatchError('patch must be a string');
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  while (lines.length && lines[0].trim() === '') lines.shift();
  while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
  if (lines[0] === undefined || lines[0].trim() !== BEGIN) throw new PatchError(`the patch must start with "${BEGIN}"`);
  if (lines.length < 2 || lines[lines.length - 1].trim() !== END) throw new PatchError(`the patch must end with "${END}"`);
  const body = lines.slice(1, -1);
  const ops = [];
  let i = 0;
  const header = (line, prefix) => (line.startsWith(prefix) ? line.slice(prefix.length).trim() : null);
  const isOpLine = (line) => /^\*\*\* (Add File|Delete File|Update File): /.test(line);
  while (i < body.length) {
    const line = body[i];
    let p;
    if ((p = header(line, '*** Add File: ')) !== null) {
      i++;
      const content = [];
      while (i < body.length && !isOpLine(body[i])) {
        if (!body[i].startsWith('+')) throw new PatchError(`Add File ${p}: every line must start with "+"`);
        content.push(body[i].slice(1));
        i++;
      }
      ops.push({ kind: 'add', path: p, content: content.length ? `${content.join('\n')}\n` : '' });
    } else if ((p = header(line, '*** Delete File: ')) !== null) {
      ops.push({ kind: 'delete', path: p });
      i++;
    } else if ((p = header(line, '*** Update File: ')) !== null) {
      i++;
      let moveTo = null;
      if (i < body.length && body[i].startsWith('*** Move to: ')) {
        moveTo = header(body[i], '*** Move to: ');
        i++;
      }
      const hunks = [];
      let hunk = null;
      while (i < body.length && !isOpLine(body[i])) {
        const l = body[i];
        if (l.startsWith('@@')) {
          hunk = { context: l.slice(2).trim(), lines: [], endOfFile: false };
          hunks.push(hunk);
        } else if (l === '*** End of File') {
          if (!hunk) throw new PatchError(`Update File ${p}: "*** End of File" outside a hunk`);
          hunk.endOfFile = true;
        } else if (l === '' || l[0] === ' ' || l[0] === '-' || l[0] === '+') {
          if (!hunk) {
            hunk = { context: '', lines: [], endOfFile: false };
            hunks.push(hunk);
          }
          hunk.lines.push(l === '' ? { op: ' ', text: '' } : { op: l[0], text: l.slice(1) });
        } else {
          throw new PatchError(`Update File ${p}: unexpected line "${l}"`);
        }
        i++;
      }
      for (const h of hunks) {
        if (!h.lines.some((x) => x.op !== ' ')) throw new PatchError(`Update File ${p}: a hunk changes nothing`);
      }
      if (!hunks.length && !moveTo) throw new PatchError(`Update File ${p}: no changes`);
      ops.push({ kind: 'update', path: p, moveTo, hunks });
    } else {
      throw new PatchError(`unexpected line "${line}"`);
    }
  }
  if (!ops.length) throw new PatchError('the patch contains no file operations');
  for (const op of ops) {
    if (!op.path || (op.moveTo !== null && op.moveTo !== undefined && !op.moveTo)) {
      throw new PatchError('a file operation has an empty path');
    }
  }
  return ops;
}

function findSequence(lines, wanted, start, endOfFile) {
  const comparers = [(a, b) => a === b, (a, b) => a.trimEnd() === b.trimEnd(), (a, b) => a.trim() === b.trim()];
  for (const same of comparers) {
    const matchAt = (idx) => wanted.every((w, k) => idx + k < lines.length && same(lines[idx + k], w));
    if (endOfFile) {
      const idx = lines.length - wanted.length;
      if (idx >= start && matchAt(idx)) return idx;
    }
    for (let idx = start; idx + wanted.length <= lines.length; idx++) if (matchAt(idx)) return idx;
  }
  return -1;
}

function applyHunks(content, hunks, name) {
  const eol = content.includes('\r\n') ? '\r\n' : '\n';
  const lines = content.split(/\r?\n/);
  const hadFinalNewline = lines.length > 0 && lines[lines.length - 1] === '';
  if (hadFinalNewline) lines.pop();
  let cursor = 0;
  hunks.forEach((h, n) => {
    if (h.context) {
      const at = findSequence(lines, [h.context], cursor, false);
      if (at < 0) throw new PatchError(`${name}: context "${h.context}" of hunk ${n + 1} not found`);
      cursor = at + 1;
    }
    const oldLines = h.lines.filter((x) => x.op !== '+').map((x) => x.text);
    let at;
    if (oldLines.length === 0) at = h.context ? cursor : lines.length;
    else at = findSequence(lines, oldLines, cursor, h.endOfFile);
    if (at < 0) throw new PatchError(`${name}: hunk ${n + 1} does not match the file`);
    // Context lines keep the file's own text (the match may have ignored whitespace).
    const newLines = [];
    let k = at;
    for (const x of h.lines) {
      if (x.op === ' ') newLines.push(lines[k++]);
      else if (x.op === '-') k++;
      else newLines.push(x.text);
    }
    lines.splice(at, oldLines.length, ...newLines);
    cursor = at + newLines.length;
  });
  return lines.length ? lines.join(eol) + eol : '';
}

function statKind(p) {
  try {
    const st = fs.lstatSync(p);
    return st.isFile() ? 'file' : st.isDirectory() ? 'dir' : 'other';
  } catch (err) {
    if (err.code === 'ENOENT') return 'none';
    throw err;
  }
}

// Checks every operation and computes the final state: a list of { path, content | null }.
function plan(ops, base) {
  const touched = new Set();
  const changes = [];
  const summary = [];
  const claim = (abs, shown) => {
    if (touched.has(abs)) throw new PatchError(`${shown} is changed more than once in this patch`);
    touched.add(abs);
  };
  for (const op of ops) {
    const abs = path.resolve(base, op.path);
    claim(abs, op.path);
    const kind = statKind(abs);
    if (op.kind === 'add') {
      if (kind !== 'none') throw new PatchError(`Add File ${op.path}: the file already exists`);
      changes.push({ path: abs, content: op.content });
      summary.push(`A ${op.path}`);
    } else if (op.kind === 'delete') {
      if (kind !== 'file') throw new PatchError(`Delete File ${op.path}: no such file`);
      changes.push({ path: abs, content: null });
      summary.push(`D ${op.path}`);
    } else {
      if (kind !== 'file') throw new PatchError(`Update File ${op.path}: no such file`);
      const content = applyHunks(fs.readFileSync(abs, 'utf8'), op.hunks, op.path);
      if (op.moveTo && path.resolve(base, op.moveTo) !== abs) {
        const dest = path.resolve(base, op.moveTo);
        claim(dest, op.moveTo);
        if (statKind(dest) !== 'none') throw new PatchError(`Move to ${op.moveTo}: the file already exists`);
        changes.push({ path: abs, content: null }, { path: dest, content });
        summary.push(`M ${op.path} -> ${op.moveTo}`);
      } else {
        changes.push({ path: abs, content });
        summary.push(`M ${op.path}`);
      }
    }
  }
  return { changes, summary };
}

function tempName(file, tag) {
  return path.join(path.dirname(file), `.${path.basename(file)}.${tag}-${crypto.randomBytes(4).toString('hex')}`);
}

function mkdirTracked(dir, created) {
  if (statKind(dir) === 'dir') return;
  mkdirTracked(path.dirname(dir), created);
  fs.mkdirSync(dir);
  created.push(dir);
}

function commit(changes) {
  const createdDirs = [];
  const staged = []; // { target, temp }
  const backups = []; // { target, backup }
  const placed = []; // targets that now hold new content
  try {
    for (const c of changes) {
      if (c.content === null) continue;
      mkdirTracked(path.dirname(c.path), createdDirs);
      const temp = tempName(c.path, 'new');
      fs.writeFileSync(temp, c.content, { flag: 'wx' });
      staged.push({ target: c.path, temp });
    }
    for (const c of changes) {
      if (statKind(c.path) === 'file') {
        const backup = tempName(c.path, 'old');
        fs.renameSync(c.path, backup);
        backups.push({ target: c.path, backup });
      }
    }
    for (const s of staged) {
      const st = backups.find((b) => b.target === s.target);
      if (st) fs.chmodSync(s.temp, fs.statSync(st.backup).mode & 0o7777);
      fs.renameSync(s.temp, s.target);
      placed.push(s.target);
    }
  } catch (err) {
    for (const t of placed) fs.rmSync(t, { force: true });
    for (const b of backups) fs.renameSync(b.backup, b.target);
    for (const s of staged) fs.rmSync(s.temp, { force: true });
    for (const d of createdDirs.reverse()) fs.rmdirSync(d);
    throw new PatchError(`writing failed, nothing was changed: ${err.message}`);
  }
  for (const b of backups) fs.rmSync(b.backup, { force: true });
}

function applyPatch(patchText, { cwd } = {}) {
  let base = os.homedir();
  if (cwd !== undefined) {
    if (typeof cwd !== 'string' || !path.isAbsolute(cwd) || statKind(cwd) !== 'dir') {
      throw new PatchError('cwd must be an absolute path to an existing folder');
    }
    base = cwd;
  }
  const { changes, summary } = plan(parsePatch(patchText), base);
  commit(changes);
  return `Success. Updated the following files:\n${summary.join('\n')}`;
}

module.exports = { applyPatch, parsePatch, PatchError };
