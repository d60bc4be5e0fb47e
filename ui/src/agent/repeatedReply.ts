/**
 * Whether a poll's reply equals the previous one (kept in `last`). A repeated reply changes nothing
 * on screen, so the poll skips its state update and the screen is not rendered again for it.
 */
export function isRepeatedReply(last: { current: string | null }, reply: unknown): boolean {
  const key = JSON.stringify(reply);
  if (key === last.current) return true;
  last.current = key;
  return false;
}
