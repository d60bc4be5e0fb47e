import { drawnLine } from './longLines';

/** A place in the lines: line index and column of the whole line. */
interface LinePoint {
  line: number;
  column: number;
}

/** How long each line is on the page: its shown start, its marker, and the line feed after it. */
function pageLengths(lines: string[], first: number, whole: number): { shown: number; drawn: number }[] {
  return lines.map((line, index) => {
    const { shown, more } = drawnLine(line, first + index === whole);
    return { shown, drawn: shown + (more?.length ?? 0) };
  });
}

/**
 * The line and column of the whole text for an offset into the page's text. An offset in a cut
 * line's marker stands for the hidden rest: a selection that starts there starts where the shown
 * part ends, one that ends there takes the line to its end.
 */
function linePoint(offset: number, lines: string[], lengths: ReturnType<typeof pageLengths>, isEnd: boolean): LinePoint {
  let start = 0;
  for (let line = 0; line < lines.length; line += 1) {
    const { shown, drawn } = lengths[line];
    if (offset <= start + drawn) {
      const within = offset - start;
      if (within <= shown) return { line, column: within };
      return { line, column: isEnd ? lines[line].length : shown };
    }
    start += drawn + 1;
  }
  const last = lines.length - 1;
  return { line: last, column: lines[last]?.length ?? 0 };
}

/** How many characters of the container's text come before the boundary (node, offset). */
function textBefore(container: Element, node: Node, offset: number): number {
  const range = document.createRange();
  range.selectNodeContents(container);
  if (range.comparePoint(node, offset) < 0) return 0;
  if (range.comparePoint(node, offset) > 0) return range.toString().length;
  range.setEnd(node, offset);
  return range.toString().length;
}

/**
 * The text a selection of the view stands for, taking cut lines whole: the page shows only the
 * start of a long line and a marker, but the selected text is that of the whole lines, from the
 * selection's start to its end. `container` holds the lines' text, the oldest line numbered `first`
 * and line `whole` drawn whole.
 */
export function selectedLinesText(range: Range, container: Element, lines: string[], first: number, whole: number): string {
  const lengths = pageLengths(lines, first, whole);
  const from = linePoint(textBefore(container, range.startContainer, range.startOffset), lines, lengths, false);
  const to = linePoint(textBefore(container, range.endContainer, range.endOffset), lines, lengths, true);
  if (from.line === to.line) return lines[from.line].slice(from.column, Math.max(from.column, to.column));
  return [lines[from.line].slice(from.column), ...lines.slice(from.line + 1, to.line), lines[to.line].slice(0, to.column)].join('\n');
}
