'use strict';
// The extension manifest (bwc-extension.json) and version order. Format: docs/agent-extensions.md.
const MANIFEST_NAME = 'bwc-extension.json';
const ID_PATTERN = /^[a-z0-9](?:[a-z0-9_-]|\.(?!\.)){0,62}[a-z0-9]$|^[a-z0-9]$/;
const VERSION_PATTERN = /^(\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:-([0-9A-Za-z.-]{1,64}))?$/;
const TOOL_NAME_PATTERN = /^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$/;
const PLATFORMS = ['darwin', 'linux', 'win32'];
const ARCHITECTURES = ['arm64', 'x64'];

function isValidId(id) {
  return typeof id === 'string' && ID_PATTERN.test(id);
}

function text(value, field, max) {
  if (typeof value !== 'string' || value.trim() === '' || value.length > max) {
    throw new Error(`字段 ${field} 必须是不超过 ${max} 个字符的非空文本`);
  }
  return value;
}

function list(value, field, allowed) {
  if (!Array.isArray(value) || value.length === 0) throw new Error(`字段 ${field} 必须是非空列表`);
  for (const v of value) {
    if (!allowed.includes(v)) throw new Error(`字段 ${field} 含有未知取值：${String(v)}`);
  }
  return [...new Set(value)];
}

function validEntryPath(entry) {
  return (
    typeof entry === 'string' &&
    /\.(c?js)$/.test(entry) &&
    !entry.startsWith('/') &&
    !entry.includes('\\') &&
    entry.split('/').every((part) => part !== '' && part !== '.' && part !== '..')
  );
}

// Throws an Error with a user-facing text when the manifest is not valid.
function parseManifest(raw) {
  let m;
  try {
    m = typeof raw === 'string' || Buffer.isBuffer(raw) ? JSON.parse(String(raw)) : raw;
  } catch {
    throw new Error('清单不是有效的 JSON');
  }
  if (!m || typeof m !== 'object' || Array.isArray(m)) throw new Error('清单必须是 JSON 对象');
  if (!isValidId(m.id)) throw new Error('字段 id 无效（小写字母、数字、-、_、.，最长 64 个字符）');
  if (typeof m.version !== 'string' || !VERSION_PATTERN.test(m.version)) {
    throw new Error('字段 version 必须形如 1.2.3');
  }
  if (!validEntryPath(m.entry)) throw new Error('字段 entry 必须是包内的 .js 或 .cjs 相对路径');
  if (!Array.isArray(m.tools) || m.tools.length === 0 || m.tools.length > 64) {
    throw new Error('字段 tools 必须列出 1 到 64 个工具');
  }
  const seen = new Set();
  const tools = m.tools.map((t, i) => {
    if (!t || typeof t !== 'object' || !TOOL_NAME_PATTERN.test(t.name || '')) {
      throw new Error(`第 ${i + 1} 个工具的 name 无效`);
    }
    if (seen.has(t.name)) throw new Error(`工具名重复：${t.name}`);
    seen.add(t.name);
    const inputSchema = t.inputSchema === undefined ? { type: 'object' } : t.inputSchema;
    if (!inputSchema || typeof inputSchema !== 'object' || Array.isArray(inputSchema)) {
      throw new Error(`工具 ${t.name} 的 inputSchema 必须是对象`);
    }
    return {
      name: t.name,
      description: typeof t.description === 'string' ? t.description.slice(0, 1000) : '',
      inputSchema,
    };
  });
  return {
    id: m.id,
    title: text(m.title, 'title', 100),
    description: text(m.description, 'description', 1000),
    version: m.version,
    platforms: list(m.platforms, 'platforms', PLATFORMS),
    architectures: list(m.architectures, 'architectures', ARCHITECTURES),
    entry: m.entry,
    tools,
  };
}

function parseVersion(v) {
  const m = VERSION_PATTERN.exec(v);
  return m && { nums: [Number(m[1]), Number(m[2]), Number(m[3])], pre: m[4] || null };
}

// Semantic-version order: numbers first; a pre-release sorts before its release.
function compareVersions(a, b) {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) if (x.nums[i] !== y.nums[i]) return x.nums[i] < y.nums[i] ? -1 : 1;
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  const xs = x.pre.split('.');
  const ys = y.pre.split('.');
  for (let i = 0; i < Math.max(xs.length, ys.length); i++) {
    if (xs[i] === undefined) return -1;
    if (ys[i] === undefined) return 1;
    const xn = /^\d+$/.test(xs[i]);
    const yn = /^\d+$/.test(ys[i]);
    if (xn && yn && Number(xs[i]) !== Number(ys[i])) return Number(xs[i]) < Number(ys[i]) ? -1 : 1;
    if (xn !== yn) return xn ? -1 : 1;
    if (xs[i] !== ys[i]) return xs[i] < ys[i] ? -1 : 1;
  }
  return 0;
}

module.exports = {
  MANIFEST_NAME,
  PLATFORMS,
  ARCHITECTURES,
  isValidId,
  parseManifest,
  compareVersions,
};
