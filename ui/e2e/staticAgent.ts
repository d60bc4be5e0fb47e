// A page with everything it draws: the Agent's service answered from fixed data (with long ids,
// addresses and tool names among it), a log stream served by the test and, for the macOS panels,
// a stand-in native bridge. Nothing leaves the browser.
import type { Page } from '@playwright/test';

const LONG_ID = 'com.example.' + 'averyveryverylongextensionidentifierwithoutbreaks'.repeat(2);
const LONG_TOOL = 'fetch_' + 'remote_inventory_snapshot_for_device_'.repeat(2) + 'now';

export const STATUS = {
  connected: true,
  paired: false,
  agentRunning: true,
  device: {
    name: 'studio-workstation',
    id: 'a3f9c2e1-7b44-4c1d-9e0a-5f6b7c8d9e10-' + 'f'.repeat(40),
    server: 'https://remote-gateway.example.com:8443/' + 'x'.repeat(60),
    serverUrl: 'https://remote-gateway.example.com:8443',
  },
  activities: [
    { time: '09:41:07', text: '已连接到服务器' },
    { time: '09:41:09', text: `扩展 ${LONG_ID} 已加载` },
  ],
};

export const EXTENSIONS = {
  extensions: [
    {
      id: 'apply-patch',
      title: 'Apply Patch',
      description: '',
      version: '1.2.0',
      enabled: true,
      approved: true,
      tools: [{ name: 'apply_patch' }],
    },
    {
      id: 'weather-tools',
      title: 'Weather Tools',
      description:
        'Reads forecasts for the places you name. ' +
        'It keeps a small cache of recent answers so that repeated questions are quick, '.repeat(4),
      version: '0.3.1',
      enabled: false,
      approved: false,
      tools: [{ name: 'forecast' }, { name: LONG_TOOL }],
    },
  ],
  issues: [{ id: LONG_ID, error: `Cannot load ${LONG_ID}: entry file missing` }],
};

export const INSPECTION = {
  title: 'Weather Tools',
  version: '0.4.0',
  installedVersion: '0.3.1',
  operation: 'upgrade',
  canInstall: true,
  sha256: '0'.repeat(64),
  platforms: ['linux', 'darwin'],
  architectures: ['x64', 'arm64'],
  currentPlatform: 'linux',
  currentArch: 'x64',
  tools: ['forecast', LONG_TOOL],
};

export const LOG_LINES = Array.from({ length: 40 }, (_, i) => `2026-12-16T09:41:${String(i).padStart(2, '0')}Z info line ${i}`);

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

/** Installed before the page's scripts: the bridge answers the key and the macOS panels' calls. */
function standInBridge(mac: boolean) {
  if (mac) Object.defineProperty(Navigator.prototype, 'platform', { configurable: true, get: () => 'MacIntel' });
  delete (window as { Worker?: unknown }).Worker; // the log stream on the page, where the test serves it
  const answers: Record<string, () => unknown> = {
    agent_key: () => 'ab'.repeat(32),
    'app:version': () => '0.1.5',
    check_native: () => ({
      supported: true,
      accessibility: 'granted',
      screen: 'denied',
      input: 'not-determined',
      camera: 'not-determined',
      microphone: 'granted',
    }),
    check_node: () => ({ status: 'granted', detail: '已创建并删除测试文件。' }),
    'updater:check': () => ({ rid: 4, version: '0.2.0', currentVersion: '0.1.5', body: '更稳定的日志连接', rawJson: {} }),
    'autostart:is_enabled': () => false,
  };
  const postMessage = async (message: string) => {
    const { cmd } = JSON.parse(message) as { cmd: string };
    return cmd in answers ? answers[cmd]() : null;
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { bwc: { postMessage } } } });
}

export interface PageOptions {
  mac?: boolean;
  /** The status request fails: the screen before any status. */
  noStatus?: boolean;
  theme: 'light' | 'dark';
  contrast: 'no-preference' | 'more';
}

/** Opens the interface with fixed data; resolves once the status and the extensions are drawn. */
export async function openWithData(page: Page, options: PageOptions): Promise<void> {
  await page.emulateMedia({ colorScheme: options.theme, contrast: options.contrast, reducedMotion: 'reduce' });
  await page.addInitScript(standInBridge, options.mac ?? false);
  await page.route('http://127.0.0.1:43120/**', (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname;
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const json = (body: unknown, status = 200) => route.fulfill({ status, headers: CORS, json: body });
    if (path === '/api/status') return options.noStatus ? json({}, 503) : json(STATUS);
    if (path === '/api/extensions') return json(EXTENSIONS);
    if (path === '/api/extensions/reload') return json({ error: 'boom' }, 500);
    if (path === '/api/extensions/package/inspect') return json(INSPECTION);
    return json({});
  });
  await page.routeWebSocket('ws://127.0.0.1:43120/api/logs/live', (socket) => {
    socket.send(JSON.stringify({ type: 'backlog', lines: LOG_LINES }));
  });
  await page.goto('/');
  await page.locator('.extension-tile').first().waitFor();
  if (!options.noStatus) await page.getByText(STATUS.device.name).first().waitFor();
}
