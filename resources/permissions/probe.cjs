'use strict';
// Folder access probe, run by the bundled Node runtime:
//
//   bwc-node probe.cjs <target> <path>
//
// Prints one JSON object, {"status": ..., "detail": ...}, on standard output. A folder test creates
// one empty test file under a random name (exclusive create) and deletes it again; it reads no file
// contents. The "fda" test only tries to open items that macOS keeps behind Full Disk Access and
// closes them unread. Status words: "granted", "denied", "unavailable" (the path does not exist or
// access cannot be determined) and "error".

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const HOME_FOLDERS = {
  desktop: 'Desktop',
  documents: 'Documents',
  downloads: 'Downloads',
  pictures: 'Pictures',
  movies: 'Movies',
  library: 'Library',
};

const EXTERNAL_VOLUME = '/Volumes/SSD';

// Items that only an application with Full Disk Access may open.
function protectedItems() {
  const home = os.homedir();
  return [
    path.join(home, 'Library', 'Application Support', 'com.apple.TCC', 'TCC.db'),
    '/Library/Application Support/com.apple.TCC/TCC.db',
    path.join(home, 'Library', 'Safari'),
    path.join(home, 'Library', 'Mail'),
    path.join(home, 'Library', 'Messages'),
  ];
}

const isRefusal = (code) => code === 'EPERM' || code === 'EACCES';
const isMissing = (code) => code === 'ENOENT' || code === 'ENOTDIR';

function result(status, detail) {
  return { status, detail };
}

function expandHome(p) {
  if (p === '~') return os.homedir();
  if (p.startsWith('~/')) return path.join(os.homedir(), p.slice(2));
  return p;
}

function probeFolder(folder) {
  let stat;
  try {
    stat = fs.statSync(folder);
  } catch (err) {
    if (isMissing(err.code)) return result('unavailable', `路径不存在：${folder}`);
    if (isRefusal(err.code)) return result('denied', `无权访问：${folder}`);
    return result('unavailable', `无法判定访问权限：${folder}（${err.code || err.message}）`);
  }
  if (!stat.isDirectory()) return result('unavailable', `不是文件夹：${folder}`);

  const testFile = path.join(folder, `.bwc-access-probe-${crypto.randomBytes(8).toString('hex')}`);
  let fd;
  try {
    fd = fs.openSync(testFile, 'wx', 0o600);
  } catch (err) {
    if (isRefusal(err.code)) return result('denied', `无法在此文件夹创建文件：${folder}`);
    if (err.code === 'EROFS') return result('unavailable', `只读卷，无法判定写入权限：${folder}`);
    return result('error', `检测失败：${folder}（${err.code || err.message}）`);
  }
  fs.closeSync(fd);
  try {
    fs.unlinkSync(testFile);
  } catch (err) {
    return result('granted', `可以创建文件，但测试文件未能删除：${testFile}（${err.code || err.message}）`);
  }
  return result('granted', `可以访问：${folder}`);
}

function probeFullDiskAccess() {
  let refused = null;
  for (const item of protectedItems()) {
    let fd;
    try {
      fd = fs.openSync(item, 'r');
    } catch (err) {
      if (isRefusal(err.code) && refused === null) refused = item;
      continue;
    }
    fs.closeSync(fd);
    return result('granted', `可以打开受保护项目：${item}`);
  }
  if (refused !== null) return result('denied', `无法打开受保护项目：${refused}`);
  return result('unavailable', '未找到受保护项目，无法判定完全磁盘访问权限');
}

function probe(target, customPath) {
  if (target === 'fda') return probeFullDiskAccess();
  if (target === 'ssd') return probeFolder(EXTERNAL_VOLUME);
  if (Object.hasOwn(HOME_FOLDERS, target)) {
    return probeFolder(path.join(os.homedir(), HOME_FOLDERS[target]));
  }
  if (target === 'custom') {
    if (customPath === '') return result('unavailable', '未填写路径');
    const folder = expandHome(customPath);
    if (!path.isAbsolute(folder)) return result('unavailable', `请填写绝对路径：${customPath}`);
    return probeFolder(folder);
  }
  return result('error', `未知的检测目标：${target}`);
}

function main() {
  const [target = '', customPath = ''] = process.argv.slice(2);
  let answer;
  try {
    answer = probe(target, customPath);
  } catch (err) {
    answer = result('error', `检测失败：${err && err.message ? err.message : String(err)}`);
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}

main();
