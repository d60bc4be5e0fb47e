import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// Contrast of the texts whose colours are ours to choose, from the style sheet's own variables.
const css = readFileSync(path.join(import.meta.dirname, 'base.css'), 'utf8');

function variables(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const block = css.slice(start, css.indexOf('\n}', start));
  return Object.fromEntries([...block.matchAll(/(--[\w-]+):\s*(#[0-9a-f]{6})\b/gi)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const light = variables(':root');
const themes = { light, dark: { ...light, ...variables(":root[data-theme='dark']") } };

describe('text contrast', () => {
  it.each(Object.entries(themes))('primary buttons meet 4.5:1 in the %s theme', (_, theme) => {
    expect(contrast(theme['--on-green'], theme['--green'])).toBeGreaterThanOrEqual(4.5);
  });
});

// With more contrast asked for, every colour that carries text reaches 4.5:1 and every control
// edge 3:1, on every surface it is drawn on, in both themes.
const more = {
  light: { ...themes.light, ...variables(":root[data-contrast='more']") },
  dark: { ...themes.dark, ...variables(":root[data-contrast='more'][data-theme='dark']") },
};
const SURFACES = [
  '--page-bg',
  '--surface',
  '--surface-elevated',
  '--surface-soft',
  '--button-bg',
  '--button-hover',
  '--green-soft',
  '--hero-ok-a',
  '--hero-ok-b',
  '--hero-offline',
  '--danger-soft',
];
const cases = (names: string[], floor: number) =>
  Object.entries(more).flatMap(([theme, values]) =>
    names.flatMap((name) => SURFACES.map((surface) => [theme, name, surface, values[name], values[surface], floor] as const)),
  );

describe('more contrast', () => {
  it('changes colours only where asked: the default values stay', () => {
    expect(Object.keys(variables(":root[data-contrast='more']")).sort()).toEqual(
      ['--border', '--danger', '--danger-border', '--green', '--muted', '--muted-2'].sort(),
    );
  });

  it.each([...cases(['--text', '--muted', '--muted-2', '--green', '--danger'], 4.5), ...cases(['--border', '--danger-border'], 3)])(
    '%s theme: %s on %s',
    (_theme, _name, _surface, colour, surface, floor) => {
      expect(contrast(colour, surface)).toBeGreaterThanOrEqual(floor);
    },
  );

  it.each(Object.entries(more))('primary buttons meet 4.5:1 in the %s theme', (_, theme) => {
    expect(contrast(theme['--on-green'], theme['--green'])).toBeGreaterThanOrEqual(4.5);
  });
});
