import { describe, expect, it } from 'vitest';
import { shownName } from './displayText';

describe('shownName', () => {
  it.each([
    ['a plain name', 'Weather', 'Weather'],
    ['Chinese with English', '文件补丁 / Apply Patch', '文件补丁 / Apply Patch'],
    ['right-to-left letters, which are no controls', 'שלום עולם', 'שלום עולם'],
    ['joiners inside an emoji', '\u{1f469}\u200d\u{1f4bb} Dev', '\u{1f469}\u200d\u{1f4bb} Dev'],
    ['a right-to-left override', 'Calm\u202eysioN', 'CalmysioN'],
    ['every embedding and override', '\u202aa\u202bb\u202cc\u202dd\u202ee', 'abcde'],
    ['every isolate', '\u2066a\u2067b\u2068c\u2069d', 'abcd'],
    ['the direction marks', '\u200ea\u200fb\u061cc', 'abc'],
    ['C0 controls and DEL', 'a\u0000b\u0007c\u001bd\u007fe', 'abcde'],
    ['C1 controls', 'a\u0080b\u009bc\u009fd', 'abcd'],
    ['line breaks and tabs, shown as spaces', 'one\ntwo\r\nthree\tfour\u0085five', 'one two  three four five'],
    ['nothing at all', '', ''],
  ])('keeps or strips %s', (_, text, shown) => {
    expect(shownName(text)).toBe(shown);
  });
});
