'use strict';
// The tool server: holds the tools of the built-in extensions and of the approved, enabled
// installed ones, and answers JSON-RPC 2.0 `tools/list` and `tools/call`. An installed extension
// runs from a private copy of its files, made by the same reads that hash them (copies.js).
const { BUILTIN_EXTENSIONS } = require('../common/builtins');
const { createCopies } = require('./copies');
const { applyPatch } = require('./apply-patch');
const { deviceHealth } = require('./device-health');

const TOOL_TIMEOUT_MS = 120000;

const BUILTIN_HANDLERS = {
  'device-health': { device_health: async () => deviceHealth() },
  'apply-patch': { apply_patch: async (args) => applyPatch(args.patch, { cwd: args.cwd }) },
};

function toResult(value) {
  if (value && typeof value === 'object' && Array.isArray(value.content)) return value;
  const text = typeof value === 'string' ? value : JSON.stringify(value === undefined ? null : value, null, 2);
  return { content: [{ type: 'text', text }] };
}

// `copiesDir`: the private folder of the copies, emptied now; when that fails, each extension's
// load tries again and reports why.
function createToolServer({ log = () => {}, copiesDir }) {
  const copies = createCopies(copiesDir, log);
  try {
    copies.prepare();
  } catch (err) {
    log(`cannot prepare the folder of extension copies: ${err.message}`);
  }
  let loaded = new Map(); // id -> { hash, handlers, tools, copy }
  let tools = new Map(); // tool name -> { extension, definition, handler }
  let issues = [];

  function setExtensions(list, { reload = false } = {}) {
    const next = new Map();
    const problems = [];
    for (const ext of list) {
      if (ext.builtin) {
        const b = BUILTIN_EXTENSIONS.find((x) => x.id === ext.id);
        if (b) next.set(b.id, { hash: 'builtin', handlers: BUILTIN_HANDLERS[b.id], tools: b.tools });
        continue;
      }
      const previous = loaded.get(ext.id);
      if (previous && previous.hash === ext.hash && !reload) {
        next.set(ext.id, previous);
        continue;
      }
      let copy = null;
      try {
        // The manager approved these exact files: the copy is checked against them, and only the
        // copy runs, whatever happens to the originals afterwards.
        copy = copies.make(ext);
        const mod = copy.load(ext.entry);
        const handlers = (mod && mod.tools) || {};
        for (const t of ext.tools) {
          if (typeof handlers[t.name] !== 'function') throw new Error(`入口模块没有导出工具 ${t.name}`);
        }
        next.set(ext.id, { hash: ext.hash, handlers, tools: ext.tools, copy });
        log(`extension ${ext.id} v${ext.version} loaded`);
      } catch (err) {
        if (copy) copy.remove();
        problems.push({ id: ext.id, error: `加载失败：${err.message}` });
        log(`extension ${ext.id} failed to load: ${err.message}`);
      }
    }
    for (const [id, e] of loaded) {
      if (e.copy && next.get(id) !== e) e.copy.remove(); // unloaded, reloaded or another version
      if (!next.has(id) && e.hash !== 'builtin') log(`extension ${id} unloaded`);
    }
    const table = new Map();
    for (const [id, e] of next) {
      for (const t of e.tools) {
        if (table.has(t.name)) {
          problems.push({ id, error: `工具 ${t.name} 与扩展 ${table.get(t.name).extension} 重名，已跳过` });
          continue;
        }
        table.set(t.name, { extension: id, definition: t, handler: e.handlers[t.name] });
      }
    }
    const before = JSON.stringify([...tools.keys()]);
    loaded = next;
    tools = table;
    issues = problems;
    return { issues, changed: before !== JSON.stringify([...tools.keys()]) || reload };
  }

  function listTools() {
    return [...tools.values()].map((t) => ({
      name: t.definition.name,
      description: t.definition.description,
      inputSchema: t.definition.inputSchema,
      extension: t.extension,
    }));
  }

  async function callTool(name, args) {
    const tool = tools.get(name);
    if (!tool) return null;
    let timer;
    try {
      const value = await Promise.race([
        Promise.resolve().then(() => tool.handler(args, { extension: tool.extension })),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`tool ${name} timed out`)), TOOL_TIMEOUT_MS);
        }),
      ]);
      return toResult(value);
    } catch (err) {
      return { isError: true, content: [{ type: 'text', text: String((err && err.message) || err) }] };
    } finally {
      clearTimeout(timer);
    }
  }

  // Answers one JSON-RPC message; gives null for notifications.
  async function handleRpc(msg) {
    const isRequest = msg && typeof msg === 'object' && msg.jsonrpc === '2.0' && typeof msg.method === 'string';
    const id = msg && (typeof msg.id === 'string' || typeof msg.id === 'number') ? msg.id : null;
    const fail = (code, message) => ({ jsonrpc: '2.0', id, error: { code, message } });
    if (!isRequest) return fail(-32600, 'Invalid Request');
    if (msg.id === undefined) return null;
    if (msg.method === 'tools/list') return { jsonrpc: '2.0', id, result: { tools: listTools() } };
    if (msg.method === 'tools/call') {
      const p = msg.params;
      if (!p || typeof p.name !== 'string') return fail(-32602, 'params.name must be a string');
      const args = p.arguments === undefined ? {} : p.arguments;
      if (!args || typeof args !== 'object' || Array.isArray(args)) return fail(-32602, 'params.arguments must be an object');
      const result = await callTool(p.name, args);
      if (!result) return fail(-32602, `unknown tool: ${p.name}`);
      return { jsonrpc: '2.0', id, result };
    }
    if (msg.method === 'ping') return { jsonrpc: '2.0', id, result: {} };
    return fail(-32601, `Method not found: ${msg.method}`);
  }

  return { setExtensions, listTools, callTool, handleRpc, issues: () => issues };
}

module.exports = { createToolServer };
