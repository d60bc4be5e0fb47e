import { expect, test, type Page } from '@playwright/test';
import { openWithData } from './staticAgent';

// Keyboard use in Chromium, as a table: from a starting point, a key sequence, and where the focus
// is afterwards (described by the focused element's accessible name or the dialog it is in).

/** The focused element: its name (aria-label, else its text) and the dialog that holds it. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return { name: '(nothing)', dialog: null, pageInert: false };
    const dialog = element.closest('[role="dialog"]');
    const name = (element.getAttribute('aria-label') ?? element.textContent ?? '').trim();
    return {
      name: name || element.className,
      dialog: dialog ? (document.getElementById(dialog.getAttribute('aria-labelledby') ?? '')?.textContent ?? '?') : null,
      pageInert: document.querySelector('main')?.closest('[inert]') !== null,
    };
  });

interface Row {
  name: string;
  mac?: boolean;
  /** The control that opens the window; pressed with Enter. */
  open: { role: 'button'; name: string };
  keys: string[];
  /** After the keys: the focus, the dialog it is in (null outside), whether the page is inert. */
  expected: { name: string | RegExp; dialog: string | null; pageInert?: boolean };
  /** Every Tab press on the way stays inside this dialog. */
  staysIn?: string;
}

const tabs = (count: number) => Array.from({ length: count }, () => 'Tab');

const ROWS: Row[] = [
  {
    name: 'the log window takes the focus into its view and holds the page out of reach',
    open: { role: 'button', name: '查看原始日志' },
    keys: [],
    expected: { name: '日志内容', dialog: '运行日志', pageInert: true },
  },
  {
    name: 'Tab cycles through the log window: five buttons, the search field, the view, and round again',
    open: { role: 'button', name: '查看原始日志' },
    keys: tabs(8),
    expected: { name: '暂停', dialog: '运行日志', pageInert: true },
    staysIn: '运行日志',
  },
  {
    name: 'Shift+Tab from the log view goes back to the search field (its steps wait for a match), then the close button',
    open: { role: 'button', name: '查看原始日志' },
    keys: ['Shift+Tab', 'Shift+Tab'],
    expected: { name: '关闭运行日志', dialog: '运行日志', pageInert: true },
  },
  {
    name: 'Ctrl+F in the log window goes to the search field',
    open: { role: 'button', name: '查看原始日志' },
    keys: ['Tab', 'Control+f'],
    expected: { name: '搜索日志', dialog: '运行日志', pageInert: true },
  },
  {
    name: 'Escape in the search field goes back to the view, and the window stays',
    open: { role: 'button', name: '查看原始日志' },
    keys: ['Control+f', 'Escape'],
    expected: { name: '日志内容', dialog: '运行日志', pageInert: true },
  },
  {
    name: 'Escape on a toolbar button closes the log window; focus back on the log button, page in reach',
    open: { role: 'button', name: '查看原始日志' },
    keys: ['Tab', 'Escape'],
    expected: { name: '查看原始日志', dialog: null, pageInert: false },
  },
  {
    name: 'Escape in the log view closes it too',
    open: { role: 'button', name: '查看原始日志' },
    keys: ['Escape'],
    expected: { name: '查看原始日志', dialog: null, pageInert: false },
  },
  {
    name: '40 Tab presses stay in the permissions dialog',
    mac: true,
    open: { role: 'button', name: '权限检测' },
    keys: tabs(40),
    expected: { name: /.+/, dialog: '权限与诊断' },
    staysIn: '权限与诊断',
  },
  {
    name: '40 Shift+Tab presses stay in the permissions dialog; Escape gives the focus back to its button',
    mac: true,
    open: { role: 'button', name: '权限检测' },
    keys: [...Array.from({ length: 40 }, () => 'Shift+Tab'), 'Escape'],
    expected: { name: '权限检测', dialog: null },
    staysIn: '权限与诊断',
  },
  {
    name: '40 Tab presses stay in the updater dialog; Escape gives the focus back to its trigger',
    mac: true,
    open: { role: 'button', name: '打开更新管理' },
    keys: [...tabs(40), 'Escape'],
    expected: { name: '打开更新管理', dialog: null },
    staysIn: 'macOS 自更新',
  },
];

for (const row of ROWS) {
  test(row.name, async ({ page }) => {
    await openWithData(page, { theme: 'light', contrast: 'no-preference', mac: row.mac });
    const opener = page.getByRole(row.open.role, { name: row.open.name, exact: true });
    await opener.focus();
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await focused(page)).dialog).not.toBeNull();
    for (const key of row.keys) {
      await page.keyboard.press(key);
      if (row.staysIn && key.endsWith('Tab')) expect((await focused(page)).dialog, `after ${key}`).toBe(row.staysIn);
    }
    const at = await focused(page);
    expect(at.dialog).toBe(row.expected.dialog);
    expect(at.name).toMatch(row.expected.name instanceof RegExp ? row.expected.name : new RegExp(`^${row.expected.name}$`));
    if (row.expected.pageInert !== undefined) expect(at.pageInert).toBe(row.expected.pageInert);
  });
}

test('focus lands on the control that now makes sense after cancel and install steps', async ({ page }) => {
  await openWithData(page, { theme: 'light', contrast: 'no-preference' });
  const table: { step: string; press: () => Promise<void>; focus: RegExp }[] = [
    {
      step: 'trust confirmation cancelled',
      press: async () => {
        await page.getByRole('button', { name: '信任此版本（Weather Tools）' }).press('Enter');
        await page.getByRole('group', { name: '信任 Weather Tools 当前版本' }).getByRole('button', { name: '取消' }).press('Enter');
      },
      focus: /^信任此版本（Weather Tools）$/,
    },
    {
      step: 'package preview cancelled',
      press: async () => {
        await page.getByLabel('选择扩展 ZIP 安装包').setInputFiles({ name: 'w.zip', mimeType: 'application/zip', buffer: Buffer.from('PK') });
        await page.locator('.extension-zip-preview').getByRole('button', { name: '取消' }).press('Enter');
      },
      focus: /安装 ZIP/,
    },
  ];
  for (const row of table) {
    await row.press();
    await expect.poll(async () => (await focused(page)).name, row.step).toMatch(row.focus);
  }
});

test('the focus ring of the log view is drawn inside its edge, where the window does not clip it', async ({ page }) => {
  await openWithData(page, { theme: 'dark', contrast: 'no-preference' });
  await page.getByRole('button', { name: '查看原始日志' }).press('Enter');
  const ring = await page.locator('.log-view').evaluate((view) => {
    const style = getComputedStyle(view);
    return { width: parseFloat(style.outlineWidth), offset: parseFloat(style.outlineOffset), focused: view.matches(':focus-visible') };
  });
  expect(ring.focused).toBe(true);
  expect(ring.width).toBeGreaterThan(0);
  expect(ring.offset + ring.width).toBeLessThanOrEqual(0);
});

test('long ids, addresses, tool names and error lines wrap: the page never scrolls sideways', async ({ page }) => {
  for (const width of [820, 680]) {
    await page.setViewportSize({ width, height: 900 });
    await openWithData(page, { theme: 'light', contrast: 'no-preference' });
    await page.getByLabel('选择扩展 ZIP 安装包').setInputFiles({ name: 'w.zip', mimeType: 'application/zip', buffer: Buffer.from('PK') });
    await page.locator('.extension-zip-preview').getByText(/^工具：/).waitFor();
    const overflow = await page.evaluate(() => {
      const wider = [...document.querySelectorAll<HTMLElement>('.card *')].filter((element) => {
        const card = element.closest('.card')!.getBoundingClientRect();
        return element.getBoundingClientRect().right > card.right + 0.5;
      });
      return { page: document.documentElement.scrollWidth - innerWidth, wider: wider.map((element) => element.className) };
    });
    expect(overflow, `at ${width} px`).toEqual({ page: 0, wider: [] });
  }
});
