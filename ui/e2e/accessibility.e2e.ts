import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Page } from '@playwright/test';
import { openWithData, type PageOptions } from './staticAgent';

// axe-core's WCAG 2.0 and 2.1 A and AA rules over every state of the interface, in both themes,
// with and without the system asking for more contrast. The only findings allowed are the light
// theme's own colour pairs, in the default contrast, listed one by one below.

const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

interface State {
  name: string;
  mac?: boolean;
  noStatus?: boolean;
  /** Brings the page into the state; the scan then covers what it shows. */
  enter?(page: Page): Promise<void>;
}

const STATES: State[] = [
  { name: 'before any status', noStatus: true },
  {
    name: 'dashboard with a package, a trust confirmation and an error',
    async enter(page) {
      await page.getByLabel('选择扩展 ZIP 安装包').setInputFiles({ name: 'weather.zip', mimeType: 'application/zip', buffer: Buffer.from('PK') });
      await page.getByText('升级 · v0.3.1 → v0.4.0').waitFor();
      await page.getByRole('button', { name: '信任此版本（Weather Tools）' }).click();
      await page.getByRole('button', { name: '热重载' }).click();
      await page.getByRole('alert').filter({ hasText: '热重载失败' }).waitFor();
      await page.getByRole('button', { name: '展开说明' }).click();
      await page.getByRole('button', { name: /扩展安装与安全说明/ }).click();
    },
  },
  {
    name: 'log window',
    async enter(page) {
      await page.getByRole('button', { name: '查看原始日志' }).click();
      await page.locator('.log-view').getByText('info line 39').waitFor();
      await page.getByRole('button', { name: '暂停' }).click();
    },
  },
  {
    name: 'permissions dialog',
    mac: true,
    async enter(page) {
      await page.getByRole('button', { name: '权限检测' }).click();
      const dialog = page.getByRole('dialog', { name: '权限与诊断' });
      await dialog.getByRole('button', { name: '检测全部权限' }).click();
      await dialog.getByText('已创建并删除测试文件。').first().waitFor();
    },
  },
  {
    name: 'updater dialog',
    mac: true,
    async enter(page) {
      await page.getByRole('button', { name: '打开更新管理' }).click();
      const dialog = page.getByRole('dialog', { name: 'macOS 自更新' });
      await dialog.getByRole('button', { name: '检查更新' }).click();
      await dialog.getByRole('button', { name: '下载并验证' }).waitFor();
    },
  },
];

/**
 * The light theme's colour tokens as given for the default look fall short of 4.5:1 in these
 * places (muted text on the surfaces, the green and danger colours on their tints, the permission
 * panel's warning colour). Each is listed with its element and colours: any other finding fails.
 */
const LIGHT_DEFAULT_PAIRS = new Set([
  '.hero-text > p | #586473 on #d2c7c4',
  '.pairing-card > .card-note | #586473 on #d1d6da',
  '.row:nth-child(1) > dt | #586473 on #d1d6da',
  '.row:nth-child(2) > dt | #586473 on #d1d6da',
  '.row:nth-child(3) > dt | #586473 on #d1d6da',
  '.server-card > .card-note | #586473 on #d1d6da',
  '.card-note > .mono | #586473 on #d1d6da',
  'label | #586473 on #d1d6da',
  // With the proxy choice the card has more labels: the address's is named by its field.
  'label[for="bwc-server-url"] | #586473 on #d1d6da',
  'legend | #586473 on #d1d6da',
  '.agent-row > .row-label | #586473 on #d1d6da',
  '.badge | #13783c on #c1d2c5',
  '.danger-action | #ae4141 on #d6c7c7',
  // The run card's two switch rows: launch at login, desktop notifications.
  '.switch-row.row:nth-child(2) > .row-label | #586473 on #d1d6da',
  '.switch-row.row:nth-child(3) > .row-label | #586473 on #d1d6da',
  '.extension-count | #586473 on #d1d6da',
  '.outline-accent | #13783c on #c7cdd2',
  'li[data-id="apply-patch"] > .extension-body > .extension-title-row > .extension-version.muted | #586473 on #c9cfd4',
  '.tag-good | #13783c on #c1d2c5',
  'li[data-id="apply-patch"] > .extension-body > .extension-tools[role="group"][aria-label="扩展工具名"] > .muted | #586473 on #c9cfd4',
  '#extension-description-apply-patch | #586473 on #c9cfd4',
  'li[data-id="weather-tools"] > .extension-body > .extension-title-row > .extension-version.muted | #586473 on #c9cfd4',
  '.tag-bad | #ae4141 on #d6c7c7',
  'li[data-id="weather-tools"] > .extension-body > .extension-tools[role="group"][aria-label="扩展工具名"] > .muted | #586473 on #c9cfd4',
  '#extension-description-weather-tools | #586473 on #c9cfd4',
  '.trust-action | #13783c on #c7cdd2',
  '.error-line | #ae4141 on #d1d6da',
  '.extension-manager-card > .help-toggle[type="button"] | #586473 on #d1d6da',
  'small | #586473 on #d6dbde',
  '.zip-summary > .tag-good.tag | #13783c on #c1d2c5',
  '.zip-line:nth-child(3) | #586473 on #d6dbde',
  '.zip-line:nth-child(4) | #586473 on #d6dbde',
  '.zip-line:nth-child(4) > bdi:nth-child(1) | #586473 on #d6dbde',
  // An upgrade's note that its tools wait for a new trust: the danger colour on the preview.
  '.upgrade-note | #ae4141 on #d6dbde',
  'bdi:nth-child(2) | #586473 on #d6dbde',
  '.extension-title-row > .tag-good.tag | #13783c on #c1d2c5',
  'li[data-id="apply-patch"] > .extension-body > .extension-tools[aria-label="扩展工具名"][role="group"] > .muted | #586473 on #c9cfd4',
  'li[data-id="weather-tools"] > .extension-body > .extension-tools[aria-label="扩展工具名"][role="group"] > .muted | #586473 on #c9cfd4',
  '.trust-source | #586473 on #d6dbde',
  '.error-line:nth-child(4) | #ae4141 on #d1d6da',
  'p[role="alert"] | #ae4141 on #d1d6da',
  '.extension-help | #586473 on #d1d6da',
  '.activity:nth-child(1) > .activity-time.muted | #586473 on #d1d6da',
  '.activity:nth-child(2) > .activity-time.muted | #586473 on #d1d6da',
  '.log-subtitle | #586473 on #d1d6da',
  '.mac-updater-label | #586473 on #c9cfd4',
  '.pairing-card > .card-note.muted | #586473 on #d1d6da',
  '.server-card > .card-note.muted | #586473 on #d1d6da',
  '.card-note.muted > .mono | #586473 on #d1d6da',
  '.permissions-dialog-titles > p | #586473 on #d1d6da',
  '.mac-permissions-titles > p | #586473 on #c1c8ce',
  '.check-all-button | #13783c on #bdc4ca',
  '.permission-count-total | #586473 on #d6dbde',
  '.permission-count > .permission-summary-note | #586473 on #d6dbde',
  '.permission-summary-state > .permission-summary-note | #586473 on #d6dbde',
  '.permission-safety-note | #586473 on #c1c8ce',
  '.permission-row:nth-child(1) > .permission-main > .permission-title > .required.permission-badge | #13783c on #c1d2c5',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(1) > .permission-main > .tone-good.permission-status > span | #13783c on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(1) > .permission-main > .permission-detail | #586473 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(1) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.permission-row:nth-child(2) > .permission-main > .permission-title > .required.permission-badge | #13783c on #c1d2c5',
  '.tone-bad > span | #ae4141 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(2) > .permission-main > .permission-detail | #586473 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(2) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.permission-row:nth-child(3) > .permission-main > .permission-title > .required.permission-badge | #13783c on #c1d2c5',
  '.permission-row:nth-child(3) > .permission-main > .tone-warn.permission-status > span | #a36b18 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(3) > .permission-main > .permission-detail | #586473 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(3) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.permission-row:nth-child(4) > .permission-main > .permission-title > .optional.permission-badge | #586473 on #c9cfd4',
  '.permission-row:nth-child(4) > .permission-main > .tone-warn.permission-status > span | #a36b18 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(4) > .permission-main > .permission-detail | #586473 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(4) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.permission-row:nth-child(5) > .permission-main > .permission-title > .optional.permission-badge | #586473 on #c9cfd4',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(5) > .permission-main > .tone-good.permission-status > span | #13783c on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(5) > .permission-main > .permission-detail | #586473 on #c1c8ce',
  '.permission-rows:nth-child(5) > .permission-row:nth-child(5) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.permission-row:nth-child(1) > .permission-main > .permission-path | #6f7a87 on #c1c8ce',
  '.permission-rows:nth-child(7) > .permission-row:nth-child(1) > .permission-main > .tone-good.permission-status > span | #13783c on #c1c8ce',
  '.permission-rows:nth-child(7) > .permission-row:nth-child(1) > .permission-actions > .settings-button.permission-button[type="button"] | #586473 on #c7cdd2',
  '.mac-updater-label | #13783c on #c9cfd4',
  '.mac-updater-titles > p | #586473 on #d1d6da',
  '.mac-updater-status | #586473 on #c1c8ce',
  '.mac-updater-version | #13783c on #d1d6da',
  '.mac-updater-notes | #586473 on #d1d6da',
  '.mac-updater-signed > span | #586473 on #c1c8ce',
  '.mac-updater-note:nth-child(4) | #586473 on #c1c8ce',
  // The running version's muted line at the foot, on the page's background.
  'footer | #586473 on #c1c8ce',
]);

interface Finding {
  rule: string;
  target: string;
  colours?: string;
}

async function scan(page: Page): Promise<Finding[]> {
  const results = await new AxeBuilder({ page }).withTags(TAGS).analyze();
  return results.violations.flatMap((violation) =>
    violation.nodes.map((node) => {
      const data = node.any[0]?.data as { fgColor?: string; bgColor?: string } | undefined;
      return {
        rule: violation.id,
        target: node.target.join(' '),
        ...(violation.id === 'color-contrast' && data ? { colours: `${data.fgColor} on ${data.bgColor}` } : {}),
      };
    }),
  );
}

const combos: Pick<PageOptions, 'theme' | 'contrast'>[] = [
  { theme: 'light', contrast: 'no-preference' },
  { theme: 'dark', contrast: 'no-preference' },
  { theme: 'light', contrast: 'more' },
  { theme: 'dark', contrast: 'more' },
];

for (const state of STATES) {
  for (const combo of combos) {
    test(`no violations: ${state.name} · ${combo.theme} · contrast ${combo.contrast}`, async ({ page }) => {
      await openWithData(page, { ...combo, mac: state.mac, noStatus: state.noStatus });
      await state.enter?.(page);
      const findings = await scan(page);
      const lightDefault = combo.theme === 'light' && combo.contrast === 'no-preference';
      const allowed = lightDefault ? LIGHT_DEFAULT_PAIRS : new Set<string>();
      const shown = findings.map((f) => (f.colours ? `${f.target} | ${f.colours}` : `${f.rule}: ${f.target}`));
      console.log(`[axe] ${state.name} · ${combo.theme} · ${combo.contrast}: ${findings.length}\n${shown.join('\n')}`);
      expect(findings.filter((f) => !(f.rule === 'color-contrast' && allowed.has(`${f.target} | ${f.colours}`)))).toEqual([]);
    });
  }
}
