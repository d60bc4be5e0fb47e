'use strict';
// Whose files the manager takes in. The Agent's folder holds the device token, the trust given to
// extensions and the code they run: the manager uses it only when nobody else can have put anything
// there, as a secure shell's strict modes do for ~/.ssh. The folder must be a real folder (not a
// link), owned by the user and writable by nobody else; its logs/ and extensions/, where they
// exist, must not be links, another account's, or writable by others (a file of the user's in
// their place only leaves the log in memory, or the extensions unlisted). Inside, a file or an extension folder owned by another account is never trusted or
// loaded; root's are the user's own (a `sudo` run leaves them). An extension's file or folder that
// the group or others may write to is refused in the same way (extension-scan.js).
const fs = require('node:fs');
const path = require('node:path');

const SUBFOLDERS = ['logs', 'extensions'];

const octalMode = (mode) => (mode & 0o7777).toString(8).padStart(4, '0');
const writableByOthers = (st) => (st.mode & 0o022) !== 0;

function folderProblem(dir, uid, { mustBeFolder }) {
  let st;
  try {
    st = fs.lstatSync(dir);
  } catch (err) {
    return err.code === 'ENOENT' ? null : `无法检查 ${dir}（${err.code || err.message}）`;
  }
  if (st.isSymbolicLink()) return `${dir} 是符号链接`;
  if (mustBeFolder && !st.isDirectory()) return `${dir} 不是文件夹`;
  if (st.uid !== uid) return `${dir} 属于其他账户（uid ${st.uid}）`;
  if (writableByOthers(st)) return `${dir} 允许其他账户写入（权限 ${octalMode(st.mode)}）`;
  return null;
}

// Why the folder is refused, or null when it is safe (or does not exist yet).
function agentFolderProblem(dir, uid = process.getuid()) {
  let problem = folderProblem(dir, uid, { mustBeFolder: true });
  for (const name of SUBFOLDERS) problem = problem || folderProblem(path.join(dir, name), uid, { mustBeFolder: false });
  return problem;
}

// The uid of another account that owns `st` (an lstat), or null when it is the user's or root's.
function foreignOwner(st, uid = process.getuid()) {
  return st.uid === uid || st.uid === 0 ? null : st.uid;
}

// The same for a path; null also when there is nothing there.
function foreignOwnerOf(file, uid = process.getuid()) {
  try {
    return foreignOwner(fs.lstatSync(file), uid);
  } catch {
    return null;
  }
}

module.exports = { agentFolderProblem, foreignOwner, foreignOwnerOf, writableByOthers, octalMode };
