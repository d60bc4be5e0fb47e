import { Fragment } from 'react';

// A run of Latin words ("Apply Patch", "E2E Greeter"), digits and joining marks inside it.
const LATIN_RUN = /[A-Za-z][A-Za-z0-9]*(?:[ .'_-]+[A-Za-z0-9]+)*/g;

/**
 * Text that may mix Chinese and English names. The document is Chinese; each English run is
 * marked as English so that a screen reader speaks it with an English voice.
 */
export function MixedText({ text }: { text: string }) {
  const parts: (string | { latin: string })[] = [];
  let at = 0;
  for (const match of text.matchAll(LATIN_RUN)) {
    if (match.index > at) parts.push(text.slice(at, match.index));
    parts.push({ latin: match[0] });
    at = match.index + match[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return (
    <>
      {parts.map((part, index) =>
        typeof part === 'string' ? (
          <Fragment key={index}>{part}</Fragment>
        ) : (
          <span lang="en" key={index}>
            {part.latin}
          </span>
        ),
      )}
    </>
  );
}
