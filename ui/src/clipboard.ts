/** Writes text to the system clipboard; failures report nothing. */
export function copyText(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard access in this context.
  }
}
