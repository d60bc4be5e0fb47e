/**
 * Characters of a line the view lays out. A longer line shows its start and a marker of what is
 * not shown; a view some hundred characters wide never needs more, and laying out a 10 KB line
 * whole costs as much as a screen of short ones. Copying and searching keep the whole line.
 */
export const DISPLAY_CAP = 2000;

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** How much of `line` is shown: all of it up to the cap, else the cap, never half a surrogate pair. */
export function shownLength(line: string): number {
  if (line.length <= DISPLAY_CAP) return line.length;
  return isHigh(line.charCodeAt(DISPLAY_CAP - 1)) ? DISPLAY_CAP - 1 : DISPLAY_CAP;
}

/** The marker after a cut line's start: how many characters (code points) are not shown. */
export function moreText(line: string, shown: number): string {
  let hidden = line.length - shown;
  // A surrogate pair is one character.
  for (let index = shown + 1; index < line.length; index += 1) {
    if (isLow(line.charCodeAt(index)) && isHigh(line.charCodeAt(index - 1))) hidden -= 1;
  }
  return `…（还有 ${hidden} 个字符未显示）`;
}


/** How one line is drawn: its shown start and, when cut, the marker's text. */
export interface DrawnLine {
  shown: number;
  more: string | null;
}

/** A line drawn whole (`whole`, the line of the current search match) or cut at the cap. */
export function drawnLine(line: string, whole = false): DrawnLine {
  const shown = whole ? line.length : shownLength(line);
  return { shown, more: shown < line.length ? moreText(line, shown) : null };
}
