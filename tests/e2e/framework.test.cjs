'use strict';
// The application framework, seen from outside: the real bundle under Xvfb, driven through
// WebDriver and X11. Independent of the interface's content: elements are injected by script.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { By } = require('selenium-webdriver');
const { startEnvironment, waitFor, isRunning, APP_TITLE } = require('./harness.cjs');

// The window's size and place are kept from one run to the next, and a first start never opens it
// taller than the screen (the work area here is the whole screen: Xvfb has no panels).
describe('the window from one run to the next', () => {
  let env;
  before(async () => {
    env = await startEnvironment({ screen: '1280x720x24' });
  });
  after(() => env?.cleanup());

  it('opens no taller than the screen at first, then as it was left', async () => {
    let session = await env.startSession();
    let windowId = await env.waitForWindow({ pid: session.appPid });
    const { width, height } = await env.windowGeometry(windowId);
    assert.deepEqual({ width, height }, { width: 820, height: 720 });

    const left = { x: 120, y: 40, width: 900, height: 650 };
    await env.xdotool('windowmove', windowId, String(left.x), String(left.y));
    await env.resizeWindow(windowId, left.width, left.height);
    await waitFor(async () => JSON.stringify(await env.windowGeometry(windowId)) === JSON.stringify(left), {
      what: 'the window moved and resized',
    });
    await session.quit();

    session = await env.startSession();
    windowId = await env.waitForWindow({ pid: session.appPid });
    assert.deepEqual(await env.windowGeometry(windowId), left);
    await session.quit();
  });
});

describe('the application window and web view', () => {
  let env;
  let session;
  let windowId;

  before(async () => {
    env = await startEnvironment();
    session = await env.startSession();
    windowId = await env.waitForWindow({ pid: session.appPid });
  });
  after(() => env?.cleanup());

  it('opens one window titled "Brindlewood Console" at 820 × 900', async () => {
    assert.deepEqual(await env.findWindows({ title: APP_TITLE }), [windowId]);
    const { width, height } = await env.windowGeometry(windowId);
    assert.deepEqual({ width, height }, { width: 820, height: 900 });
  });

  it('resizes freely above 680 × 620 and never below it', async () => {
    const cases = [
      { ask: [700, 650], get: { width: 700, height: 650 } },
      { ask: [500, 400], get: { width: 680, height: 620 } },
      { ask: [900, 300], get: { width: 900, height: 620 } },
      { ask: [300, 1000], get: { width: 680, height: 1000 } },
    ];
    for (const { ask, get } of cases) {
      await env.resizeWindow(windowId, ...ask);
      await waitFor(
        async () => {
          const { width, height } = await env.windowGeometry(windowId);
          return width === get.width && height === get.height;
        },
        { what: `the window at ${get.width} × ${get.height} after asking for ${ask.join(' × ')}` },
      );
    }
  });

  it('loads the embedded interface from bwc://localhost/', async () => {
    const location = await session.driver.executeScript(
      'return { href: document.location.href, origin: document.location.origin, secure: window.isSecureContext };',
    );
    assert.match(location.href, /^bwc:\/\/localhost\//);
    assert.equal(location.origin, 'bwc://localhost');
    assert.equal(location.secure, true);
  });

  it('serves documents with their content type and a real 404 for a missing one', async () => {
    const answers = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const probe = (p) => fetch(p).then((r) => ({ path: p, status: r.status, type: r.headers.get('content-type') }));
      Promise.all(['/', '/index.html', '/no/such/document.js'].map(probe)).then(done, (e) => done(String(e)));`);
    const byPath = Object.fromEntries(answers.map((a) => [a.path, a]));
    for (const p of ['/', '/index.html']) {
      assert.equal(byPath[p].status, 200, p);
      assert.match(byPath[p].type, /^text\/html\b/, p);
    }
    assert.equal(byPath['/no/such/document.js'].status, 404);
  });

  it('lets a WebDriver session find and click an element', async () => {
    await session.driver.executeScript(`
      const button = document.createElement('button');
      button.id = 'e2e-probe';
      button.textContent = 'probe';
      button.style.cssText = 'position:fixed;left:10px;top:10px;z-index:2147483647';
      button.addEventListener('click', () => { button.dataset.clicked = String(Number(button.dataset.clicked || 0) + 1); });
      document.body.appendChild(button);`);
    const button = await session.driver.findElement(By.id('e2e-probe'));
    await button.click();
    assert.equal(await button.getAttribute('data-clicked'), '1');
  });

  it('answers every bridge call, refusing unknown, malformed and ungranted ones', async () => {
    const cases = [
      { message: { cmd: 'no_such_command' }, error: /^Command no_such_command not found$/ },
      { message: { cmd: 'no_such_command', args: null }, error: /^Command no_such_command not found$/ },
      { message: 'not json', error: /^invalid bridge message/ },
      { message: '{"args": {}}', error: /^invalid bridge message/ },
      { message: '{"cmd": 42}', error: /^invalid bridge message/ },
      { message: '{"cmd": "check_node", "args": [1]}', error: /^invalid bridge message/ },
      { message: '[]', error: /^invalid bridge message/ },
      { message: { cmd: 'window:close' }, error: /^window:close not allowed\. / },
      { message: { cmd: 'shell:execute', args: { program: 'sh' } }, error: /^shell:execute not allowed\. / },
    ];
    for (const { message, error } of cases) {
      const answer = await session.bridge(message);
      assert.equal(answer.ok, false, `${JSON.stringify(message)} should fail`);
      assert.equal(typeof answer.error, 'string');
      assert.match(answer.error, error, JSON.stringify(message));
    }
    // A message that is not even a text is refused too.
    const notText = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.bwc.postMessage({ cmd: 'no_such_command' })
        .then(() => done('answered'), (e) => done(e.message));`);
    assert.match(notText, /^invalid bridge message/);
    assert.ok(isRunning(session.appPid), 'the application survives malformed messages');
    assert.match((await session.bridge({ cmd: 'still_there' })).error, /^Command still_there not found$/);
  });

  it('answers the top frame alone: a sandboxed frame inside the page reaches no handler', async () => {
    // The frame tries its own handler, the top window's, and a post of its own to the bridge's
    // address asking to turn autostart on; it reports each outcome. Only the top frame of the
    // window may ask for anything.
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
    const outcome = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const reports = [];
      window.addEventListener('message', (e) => {
        reports.push(String(e.data));
        if (reports.length === 3) done({ reports, origin: e.origin });
      });
      const attempt = (name, post) =>
        "try { Promise.resolve(" + post + ").then(" +
        "(v) => parent.postMessage('" + name + " answered ' + JSON.stringify(v), '*'), " +
        "(e) => parent.postMessage('" + name + " refused ' + e.message, '*')); } " +
        "catch (e) { parent.postMessage('" + name + " unreachable', '*'); }";
      const message = (cmd) => "JSON.stringify({ cmd: '" + cmd + "' })";
      const post = "fetch('bwc://localhost/.bridge', { method: 'POST', body: 'guess\\\\n' + JSON.stringify(" +
        message('autostart:enable') + ") }).then((r) => r.status)";
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<script>' + [
        attempt('own', 'window.webkit.messageHandlers.bwc.postMessage(' + message('autostart:enable') + ')'),
        attempt('top', 'top.webkit.messageHandlers.bwc.postMessage(' + message('autostart:enable') + ')'),
        attempt('post', post),
      ].join(';') + '</' + 'script>';
      document.body.append(frame);`);
    assert.equal(outcome.origin, 'null');
    assert.deepEqual(outcome.reports.sort(), ['own unreachable', 'post refused Load failed', 'top unreachable']);
    // The post was refused, not merely hidden from the frame: autostart is still off. The top frame
    // itself is answered.
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
  });

  it('answers no frame of its own origin either: posts without the top frame\'s pass are refused', async () => {
    // A frame of the page's origin gets no handler of its own, and its posts to the bridge's address
    // (no pass, a guessed one, an empty body) are refused before any command runs.
    for (const sandbox of ['', 'allow-scripts allow-same-origin']) {
      const outcome = await session.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const frame = document.createElement('iframe');
        if (arguments[0]) frame.sandbox = arguments[0];
        frame.srcdoc = '<p>frame</p>';
        frame.addEventListener('load', () => {
          const inside = frame.contentWindow;
          const message = JSON.stringify(JSON.stringify({ cmd: 'autostart:enable' }));
          const post = (body) => inside.fetch('/.bridge', { method: 'POST', body })
            .then((r) => r.status + ' ' + r.statusText, (e) => e.message);
          Promise.all([message, 'guess\\n' + message, ''].map(post))
            .then((posts) => done({ origin: inside.origin, handler: typeof inside.webkit, posts }));
        });
        document.body.append(frame);`, sandbox);
      assert.deepEqual(
        outcome,
        { origin: 'bwc://localhost', handler: 'undefined', posts: ['403 Forbidden', '403 Forbidden', '403 Forbidden'] },
        `sandbox "${sandbox}"`,
      );
    }
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
  });

  it('loads no page from elsewhere into its frames, so no such page reaches the bridge', async () => {
    // A foreign frame is asked for first, then a frame of the interface; once the second has
    // loaded, the first has had its turn. Had it loaded, its document would be out of reach here
    // (another origin) and it would have posted what the bridge answered it.
    const outcome = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const messages = [];
      window.addEventListener('message', (e) => messages.push(String(e.data)));
      const foreign = document.createElement('iframe');
      const script = "window.webkit.messageHandlers.bwc.postMessage(JSON.stringify({cmd:'check_native'}))" +
        ".then(() => parent.postMessage('reached', '*'), () => parent.postMessage('refused', '*'))";
      foreign.src = 'data:text/html,<script>' + encodeURIComponent(script) + '</' + 'script>';
      const own = document.createElement('iframe');
      own.addEventListener('load', () => done({
        foreignUrl: foreign.contentDocument ? foreign.contentDocument.URL : 'another origin',
        messages,
      }));
      document.body.append(foreign);
      own.src = '/index.html?frame';
      document.body.append(own);`);
    assert.deepEqual(outcome, { foreignUrl: 'about:blank', messages: [] });
    const origin = await session.driver.executeScript('return document.location.origin;');
    assert.equal(origin, 'bwc://localhost');
  });
});

// What a script of the page's own could do to see the bridge's pass or a call's body: replace or
// wrap every built-in the bridge's script might use, on the prototypes as well, before a call.
// Each trap notes every string it is shown (also inside objects, and the source of functions),
// then behaves as the original (the parsers answer a forged value). Run in the page; resolves to
// what the call answered, what the traps saw, and what the control fetch let them see.
const POISON_AND_CALL = `
  const done = arguments[arguments.length - 1];
  const [message, control] = arguments;
  const { apply, construct } = Reflect;
  const { defineProperty, getOwnPropertyDescriptor, getOwnPropertyNames } = Object;
  const toSource = Function.prototype.toString;
  const seen = new Set();
  const restores = [];
  let noting = false;
  const note = (value) => {
    if (noting) return;
    noting = true;
    try {
      if (typeof value === 'string') seen.add(value);
      else if (typeof value === 'function') seen.add(apply(toSource, value, []));
      else if (value !== null && typeof value === 'object')
        for (const key of getOwnPropertyNames(value)) {
          const own = getOwnPropertyDescriptor(value, key);
          if (own && typeof own.value === 'string') seen.add(own.value);
        }
    } catch {}
    noting = false;
  };
  const noteAll = (values) => { for (let i = 0; i < values.length; i += 1) note(values[i]); };
  // The traps' own descriptors have no prototype: Object.prototype gets traps for get, set, value.
  const bare = (descriptor) => descriptor && Object.assign(Object.create(null), descriptor);
  const keep = (owner, key) => {
    const original = bare(getOwnPropertyDescriptor(owner, key));
    restores.push(() => (original ? defineProperty(owner, key, original) : delete owner[key]));
    return original;
  };
  const replace = (owner, key, make) => {
    const original = keep(owner, key);
    defineProperty(owner, key, { __proto__: null, configurable: true, writable: true, value: make(original && original.value) });
  };
  const wrap = (owner, key) =>
    replace(owner, key, (original) => function (...args) {
      note(this);
      noteAll(args);
      return new.target ? construct(original, args, new.target) : apply(original, this, args);
    });
  // Constructors keep their own members (WebDriver's own script uses Promise.race meanwhile).
  const proxy = (owner, key) =>
    replace(owner, key, (original) => new Proxy(original, {
      __proto__: null,
      apply(target, self, args) { note(self); noteAll(args); return apply(target, self, args); },
      construct(target, args, newTarget) { noteAll(args); return construct(target, args, newTarget); },
    }));
  const accessor = (owner, key, read) => {
    const original = keep(owner, key);
    defineProperty(owner, key, {
      __proto__: null,
      configurable: true,
      get() { note(this); return apply(read, this, [original]); },
      set(value) {
        defineProperty(this, key, { __proto__: null, configurable: true, enumerable: true, writable: true, value });
      },
    });
  };
  const members = ['method', 'body', 'cache', 'headers', 'credentials', 'mode', 'redirect', 'referrer',
    'referrerPolicy', 'integrity', 'keepalive', 'signal', 'priority', 'duplex', 'window', 'then', 'value',
    'error', 'get', 'set', 'enumerable', 'configurable', 'writable', 'length', '0', '1', '2'];
  const forged = () => ({ value: 'forged' });
  for (const key of members) accessor(Object.prototype, key, () => undefined);
  for (const key of ['0', '1', '2', '3']) accessor(Array.prototype, key, () => undefined);
  accessor(Object.prototype, 'constructor', (original) => original.value);
  accessor(Promise.prototype, 'constructor', (original) => original.value);
  accessor(Promise, Symbol.species, function (original) { return apply(original.get, this, []); });
  for (const key of ['status', 'ok', 'body', 'url'])
    accessor(Response.prototype, key, function (original) { return apply(original.get, this, []); });
  for (const key of ['method', 'body', 'headers', 'cache'])
    accessor(Request.prototype, key, function (original) { return apply(original.get, this, []); });
  replace(Response.prototype, 'json', () => function () { note(this); return Promise.resolve(forged()); });
  replace(JSON, 'parse', () => function (...args) { noteAll(args); return forged(); });
  wrap(JSON, 'stringify');
  for (const key of ['then', 'catch', 'finally']) wrap(Promise.prototype, key);
  for (const key of ['resolve', 'reject', 'all', 'race', 'withResolvers']) wrap(Promise, key);
  for (const key of ['text', 'arrayBuffer', 'blob', 'formData', 'clone']) wrap(Response.prototype, key);
  for (const key of ['append', 'set', 'get', 'has']) wrap(Headers.prototype, key);
  for (const key of ['concat', 'toString', 'valueOf', 'slice', 'split', 'replace', 'indexOf', 'trim', 'charCodeAt'])
    wrap(String.prototype, key);
  for (const key of ['join', 'push', 'concat', 'map', 'slice', 'indexOf']) wrap(Array.prototype, key);
  for (const key of ['call', 'apply', 'bind', 'toString']) wrap(Function.prototype, key);
  for (const key of ['apply', 'construct', 'get', 'set', 'defineProperty', 'ownKeys']) wrap(Reflect, key);
  for (const key of ['defineProperty', 'freeze', 'hasOwn', 'getOwnPropertyDescriptor', 'assign', 'keys'])
    wrap(Object, key);
  wrap(window, 'fetch');
  for (const key of ['Request', 'Headers', 'Promise', 'Error', 'Response', 'XMLHttpRequest']) proxy(window, key);
  const restore = () => { while (restores.length) restores.pop()(); };

  const settled = (promise) => apply(Promise.prototype.then, promise, [
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error && error.message) }),
  ]);
  settled(window.webkit.messageHandlers.bwc.postMessage(message)).then((answer) =>
    // The control: the page's own fetch, with an ordinary init object, shows the traps its body.
    settled(fetch('/.no-such-document', { method: 'POST', body: control, cache: 'no-store' })).then(() => {
      restore();
      done({ answer, seen: [...seen], parsed: JSON.parse('{"value": 1}') });
    }));
`;

// Posts `body` to the bridge from the page, as a script of the page's own could; resolves to the
// status of each answer.
const POST_TO_BRIDGE = `
  const done = arguments[arguments.length - 1];
  Promise.all(arguments[0].map((body) =>
    fetch('/.bridge', { method: 'POST', body, cache: 'no-store' }).then((r) => r.status, (e) => e.message),
  )).then(done);
`;

describe('the bridge\'s pass', () => {
  let env;
  let session;

  before(async () => {
    env = await startEnvironment();
    session = await env.startSession();
    await env.waitForWindow({ pid: session.appPid });
  });
  after(() => env?.cleanup());

  const enableAutostart = JSON.stringify(JSON.stringify({ cmd: 'autostart:enable' }));

  it('stays hidden from the page\'s scripts, whatever built-ins they replace before a call', async () => {
    const name = await session.bridge({ cmd: 'app:name' });
    assert.equal(name.ok, true);
    const message = JSON.stringify({ cmd: 'app:name' });
    const control = 'control body ' + 'x'.repeat(8);
    const { answer, seen, parsed } = await session.driver.executeAsyncScript(POISON_AND_CALL, message, control);

    // The traps work: they saw the page's own fetch's body.
    assert.ok(seen.includes(control), 'the traps saw the control fetch\'s body');
    // They never saw the call's body.
    const body = '\n' + JSON.stringify(message);
    assert.deepEqual(seen.filter((text) => text.includes(body)), []);
    // The call was answered with the shell's answer, not with what the page's parsers forge.
    assert.deepEqual(answer, name);
    assert.deepEqual(parsed, { value: 1 }, 'the page is itself again');
    const passLike = [...new Set(seen.flatMap((text) => text.match(/[0-9a-f]{32}/g) ?? []))];
    // And nothing they saw opens the bridge: every string (and each hexadecimal run in one) as a
    // pass, and every string as a whole body, is refused before any command runs.
    const tries = [...new Set([...seen, ...passLike].map((text) => text.split('\n')[0]))];
    const bodies = [...tries.map((pass) => pass + '\n' + enableAutostart), ...seen];
    const statuses = await session.driver.executeAsyncScript(POST_TO_BRIDGE, bodies);
    assert.deepEqual([...new Set(statuses)], [403]);
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
  });

  it('is new for every load of the page: a page shown again from an earlier load is refused', async () => {
    // What an earlier load's pass could still do is what that load's own script does with it. A
    // page shown again from the back-forward cache still holds its script, and so that pass: it is
    // refused, the page's newer load is answered, and a reload is answered again.
    await session.driver.executeScript(`window.earlierPost = window.webkit.messageHandlers.bwc.postMessage;
      location.href = '/index.html?later';`);
    await waitFor(async () => (await session.driver.executeScript('return location.search;')) === '?later', {
      what: 'the later load',
    });
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
    await session.driver.executeScript('history.back();');
    await waitFor(async () => (await session.driver.executeScript('return location.search;')) === '', {
      what: 'the earlier page shown again',
    });
    const again = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (typeof window.earlierPost !== 'function') done('not restored');
      else window.earlierPost(arguments[0]).then(() => done('answered'), (e) => done(e.message));`,
    JSON.stringify({ cmd: 'autostart:enable' }));
    assert.equal(again, 'The bridge refused the call: HTTP 403');
    await session.driver.navigate().refresh();
    assert.deepEqual(await session.bridge({ cmd: 'autostart:is_enabled' }), { ok: true, value: false });
  });
});

describe('website data', () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  it('keeps localStorage from one run to the next', async () => {
    const value = `written ${Date.now()}`;
    const first = await env.startSession();
    await first.driver.executeScript('localStorage.setItem("e2e-persist", arguments[0]);', value);
    await first.quit();

    const second = await env.startSession();
    assert.notEqual(second.appPid, first.appPid);
    assert.equal(await second.driver.executeScript('return localStorage.getItem("e2e-persist");'), value);
  });
});

describe('single instance', () => {
  let env;
  before(async () => {
    env = await startEnvironment();
  });
  after(() => env?.cleanup());

  it('a second launch hands over and exits with status 0 while the first keeps running', async () => {
    const first = env.launch();
    const windowId = await env.waitForWindow({ pid: first.pid });

    const second = env.launch(['--show']);
    assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
    assert.ok(first.running, `the first instance ended: ${first.output}`);
    assert.deepEqual(await env.findWindows({ title: APP_TITLE }), [windowId]);

    // The first instance goes on answering: a third launch is handed over as well.
    const third = env.launch();
    assert.deepEqual(await third.waitForExit(), { code: 0, signal: null });
    assert.ok(first.running);
  });
});
