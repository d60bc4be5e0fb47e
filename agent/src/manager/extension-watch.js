'use strict';
// When the extensions folder is read again: soon after the file system reports a change in it
// (inotify, through fs.watch), one read for a whole burst of changes; and every few minutes in case
// a change went unreported (a file system that reports none). Where the folder cannot be watched
// (no inotify watches left, a file system that refuses them) it is read every second instead, as
// before there was any watch.
const fs = require('node:fs');
const path = require('node:path');
const { MAX_TREE_DEPTH } = require('../common/tree-hash');

// A burst is over once it has been quiet this long, or this long after its first change: a
// change keeps its promise of reaching the Agent within about two seconds even while changes go on.
const SETTLE_MS = 300;
const MAX_DELAY_MS = 1000;
const SAFETY_RESCAN_MS = 5 * 60 * 1000;
const POLL_MS = 1000;

// A folder that is gone, or that this account may not read: there is nothing in it to watch. The
// watch on the folder above reports when it comes back or is opened.
const NOTHING_TO_WATCH = new Set(['ENOENT', 'ENOTDIR', 'EACCES']);

// One watch per folder of the tree, as inotify reports a folder's own entries only, and one on the
// folder above for the extensions folder itself being removed or made again. Node's recursive
// watch does the same, but when a folder made later finds no inotify watch left, it throws out of
// its event handler, where nothing can fall back. Hidden folders at the top are the staging and
// backup folders of installs: the scan skips them, and so does the watch.
function treeWatches(root, { onChange, onFailure }) {
  const parent = path.dirname(root);
  const rootName = path.basename(root);
  const watched = new Map(); // folder -> { watcher, ino }

  const unwatch = (folder) => {
    watched.get(folder).watcher.close();
    watched.delete(folder);
  };

  const reportFor = (folder) => {
    if (folder === parent) return (type, name) => name === rootName && onChange();
    if (folder === root) return (type, name) => !(name && name.startsWith('.')) && onChange();
    return () => onChange();
  };

  // Watches `folder` (a folder made again in its place gets a new watch); false when there is
  // nothing to watch. The inode is read before the watch is set: a folder replaced in between
  // shows as a changed inode at the next cover, never as a watched one.
  const watchFolder = (folder) => {
    let st;
    try {
      st = fs.lstatSync(folder);
    } catch (err) {
      if (NOTHING_TO_WATCH.has(err.code)) return false;
      throw err;
    }
    if (!st.isDirectory()) return false;
    const known = watched.get(folder);
    if (known && known.ino === st.ino) return true;
    if (known) unwatch(folder);
    let watcher;
    try {
      watcher = fs.watch(folder, { persistent: false }, reportFor(folder));
    } catch (err) {
      if (NOTHING_TO_WATCH.has(err.code)) return false;
      throw err;
    }
    watcher.on('error', onFailure);
    watched.set(folder, { watcher, ino: st.ino });
    return true;
  };

  const subfolders = (folder, depth) => {
    let entries;
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch (err) {
      if (NOTHING_TO_WATCH.has(err.code)) return [];
      throw err;
    }
    return entries
      .filter((e) => e.isDirectory() && !(depth === 0 && e.name.startsWith('.')))
      .map((e) => path.join(folder, e.name));
  };

  return {
    // Brings the watches in line with the tree, and throws when one cannot be set. Each folder is
    // watched before it is read, so that what is made in it meanwhile is reported. Folders below
    // the scan's depth limit need no watch: the one folder that passes it is seen from above.
    cover() {
      const covered = new Set([parent]);
      watchFolder(parent);
      const pending = [{ folder: root, depth: 0 }];
      while (pending.length > 0) {
        const { folder, depth } = pending.pop();
        if (!watchFolder(folder)) continue;
        covered.add(folder);
        if (depth > MAX_TREE_DEPTH) continue;
        for (const sub of subfolders(folder, depth)) pending.push({ folder: sub, depth: depth + 1 });
      }
      for (const folder of [...watched.keys()]) if (!covered.has(folder)) unwatch(folder);
      return watched.size;
    },
    close() {
      for (const folder of [...watched.keys()]) unwatch(folder);
    },
  };
}

// `rescan()` reads the folder and tells whether what it found differs from the read before.
// `notify: false` sets no watch, which leaves the periodic read alone, as on a file system that
// reports no change; `safetyRescanMs` is the period of that read.
function watchExtensionsFolder({ dir, rescan, log, notify = true, safetyRescanMs = SAFETY_RESCAN_MS }) {
  let tree = null;
  let burst = null; // { first, count, timer }: the changes reported since the last read
  let safety = null;
  let poll = null;

  const endBurst = () => {
    if (burst) clearTimeout(burst.timer);
    burst = null;
  };

  const fallBack = (err) => {
    if (!tree) return;
    tree.close();
    tree = null;
    endBurst();
    clearInterval(safety);
    log.warn(`cannot watch the extensions folder (${err.message}); reading it every second instead`);
    poll = setInterval(rescan, POLL_MS);
    poll.unref();
  };

  // Throws nothing: a watch that cannot be set turns the watching into the polling.
  const cover = () => {
    try {
      return tree.cover();
    } catch (err) {
      fallBack(err);
      return 0;
    }
  };

  // The watches first, then the read: a change made while they are being set is read.
  const readAfterBurst = () => {
    const { count } = burst;
    burst = null;
    const started = process.hrtime.bigint();
    cover();
    rescan();
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    log.info(`extensions folder changed (${count} notifications): read again in ${ms.toFixed(1)} ms`);
  };

  const onChange = () => {
    const now = Date.now();
    if (!burst) burst = { first: now, count: 0, timer: null };
    burst.count++;
    clearTimeout(burst.timer);
    burst.timer = setTimeout(readAfterBurst, Math.max(0, Math.min(SETTLE_MS, burst.first + MAX_DELAY_MS - now)));
    burst.timer.unref();
  };

  const safetyRescan = () => {
    if (tree) cover();
    if (rescan()) log.info('extensions folder changed: found by the periodic read');
  };

  return {
    start() {
      if (notify) tree = treeWatches(dir, { onChange, onFailure: fallBack });
      const folders = notify ? cover() : 0;
      rescan();
      if (poll) return;
      safety = setInterval(safetyRescan, safetyRescanMs);
      safety.unref();
      const every = safetyRescanMs % 60000 === 0 ? `${safetyRescanMs / 60000} min` : `${safetyRescanMs / 1000} s`;
      if (tree) log.info(`extensions folder watched for changes (${folders} folders); read again every ${every} as well`);
      else log.info(`extensions folder not watched (change notification switched off); read again every ${every}`);
    },
    stop() {
      if (tree) tree.close();
      tree = null;
      endBurst();
      clearInterval(safety);
      clearInterval(poll);
    },
  };
}

module.exports = { watchExtensionsFolder, SETTLE_MS, MAX_DELAY_MS };
