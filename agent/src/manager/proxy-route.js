'use strict';
// Which proxy the way to the server takes, by the user's choice (proxy-settings.js): none, the
// manual one, or what the desktop says for the server's address. The console asks the desktop
// (GLib's proxy resolver: GNOME's settings, the session's proxy variables, PAC) and gives the
// answer here, since the manager's own environment carries no proxy variables. It learns which
// address to ask for by a request that the manager answers once an answer is wanted: the saved
// server address, or the one a pairing is about to use, each as long as no answer for it is known.
const { manualProxyUrl } = require('./proxy-settings');
const { proxyShown } = require('../common/proxy-agent');

// How long a pairing waits for the desktop's answer for a new address before it goes direct.
const SYSTEM_ANSWER_PATIENCE_MS = 3000;
const originOf = (serverUrl) => new URL(serverUrl).origin;

// The first of the resolver's answers that a tunnel can use: "direct://" (null) or an HTTP(S)
// proxy. SOCKS proxies are passed over. `skipped`: the entries passed over.
function chooseSystemProxy(proxies) {
  const skipped = [];
  for (const entry of proxies) {
    if (entry === 'direct://') return { proxy: null, skipped };
    let url;
    try {
      url = new URL(entry);
    } catch {
      skipped.push('(not an address)');
      continue;
    }
    if (url.protocol === 'http:' || url.protocol === 'https:') return { proxy: url.href.replace(/\/$/, ''), skipped };
    skipped.push(url.protocol.replace(/:$/, ''));
  }
  return { proxy: null, skipped };
}

// `settings`: the stored choice; `onChange()`: the way to the saved server may have changed.
// `fromConsole`: the console started this manager, so its questions are coming (a pairing right
// after the start waits for the answer as one after its first question does).
function createProxyRoute({ settings, log, onChange = () => {}, fromConsole = false, patienceMs = SYSTEM_ANSWER_PATIENCE_MS }) {
  const answers = new Map(); // origin -> proxy address (credentials included) or null
  const waiters = new Set(); // the console's requests for an address to ask about
  const answerWaiters = new Map(); // origin -> resolvers of pairings waiting for its answer
  let savedUrl = null;
  let pairingUrl = null;
  let consoleSeen = fromConsole; // a console asks: a pairing may wait for its answer

  const target = () => (settings.current.mode === 'system' ? pairingUrl || savedUrl : null);
  const wanted = () => {
    const url = target();
    return url && !answers.has(originOf(url)) ? url : null;
  };
  const wake = () => {
    const url = wanted();
    if (!url) return;
    for (const resolve of waiters) resolve(url);
    waiters.clear();
  };

  const forUrl = (serverUrl) => {
    const { mode } = settings.current;
    let proxy = null;
    if (mode === 'manual') proxy = manualProxyUrl(settings.current);
    if (serverUrl && mode === 'system') proxy = answers.get(originOf(serverUrl)) ?? null;
    return { proxy, shown: proxyShown(proxy) };
  };

  return {
    forUrl,
    // What the dashboard shows: the choice (no password) and the proxy in use for `serverUrl`.
    describe(serverUrl) {
      return { ...settings.shown(), via: forUrl(serverUrl).shown };
    },
    // The saved server address (or null), at start and whenever it changes.
    setServerUrl(serverUrl) {
      savedUrl = serverUrl;
      wake();
    },
    // The choice was saved: the Agent takes the new way, and the desktop is asked where needed.
    settingsChanged() {
      wake();
      onChange();
    },
    // The console's request: resolves with the address to ask the desktop about, once there is
    // one. `cancel()` drops it (the console went away; the question resolves with null).
    nextQuestion() {
      consoleSeen = true;
      const url = wanted();
      if (url) return { question: Promise.resolve(url), cancel() {} };
      let resolver;
      const question = new Promise((resolve) => {
        resolver = resolve;
        waiters.add(resolve);
      });
      // A question nobody waits for any more resolves with null.
      const cancel = () => {
        waiters.delete(resolver);
        resolver(null);
      };
      return { question, cancel };
    },
    // The desktop's answer for `serverUrl`: its list of proxies ("direct://", "http://h:p", …) in
    // the order to try them.
    answer(serverUrl, proxies) {
      const origin = originOf(serverUrl);
      const { proxy, skipped } = chooseSystemProxy(proxies);
      if (skipped.length) log.warn(`system proxy for ${origin}: passed over ${skipped.join(', ')} (not an HTTP proxy)`);
      const changed = !answers.has(origin) || answers.get(origin) !== proxy;
      answers.set(origin, proxy);
      log.info(`system proxy for ${origin}: ${proxyShown(proxy) || 'direct'}`);
      for (const resolve of answerWaiters.get(origin) || []) resolve();
      answerWaiters.delete(origin);
      if (changed && savedUrl && originOf(savedUrl) === origin && settings.current.mode === 'system') onChange();
    },
    // For a pairing with `serverUrl`: its proxy, once the desktop has answered for it (a console
    // that has asked before is given a few seconds to answer; without one it is direct).
    async proxyForPairing(serverUrl) {
      const origin = originOf(serverUrl);
      if (settings.current.mode === 'system' && !answers.has(origin) && consoleSeen) {
        pairingUrl = serverUrl;
        const answered = new Promise((resolve) => {
          answerWaiters.set(origin, [...(answerWaiters.get(origin) || []), resolve]);
        });
        wake();
        let timer;
        const late = new Promise((resolve) => {
          timer = setTimeout(resolve, patienceMs);
        });
        await Promise.race([answered, late]);
        clearTimeout(timer);
        if (pairingUrl === serverUrl) pairingUrl = null;
        if (!answers.has(origin)) log.warn(`no system proxy answer for ${origin} in ${patienceMs} ms; pairing directly`);
      }
      return forUrl(serverUrl).proxy;
    },
  };
}

// No proxy whatever the choice: for a controller made without one (tests of other parts).
const DIRECT = {
  current: { mode: 'none', url: null, username: null, password: null },
  shown: () => ({ mode: 'none', url: null, username: null, hasPassword: false }),
};
const directRoute = (log) => createProxyRoute({ settings: DIRECT, log });

module.exports = { createProxyRoute, chooseSystemProxy, directRoute };
