/**
 * Text as the system clipboard can carry it: the web view hands text to the clipboard as a
 * NUL-terminated string, so everything after a NUL character would be lost. Each NUL becomes the
 * replacement character U+FFFD instead.
 */
export function clipboardText(text: string): string {
  return text.replaceAll('\0', '\uFFFD');
}

/** Writes text to the system clipboard; failures report nothing. */
export function copyText(text: string): void {
  try {
    navigator.clipboard?.writeText(clipboardText(text)).catch(() => {});
  } catch {
    // No clipboard access in this context.
  }
}
