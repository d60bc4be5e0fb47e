/**
 * Whether `typed` names another server than `saved`: another host name or port. The scheme or the
 * path alone does not make another server (a user moving to https, or correcting the path, still
 * talks to the same one). Text that is not an address is not judged here: the service refuses it.
 */
export function isOtherServer(saved: string, typed: string): boolean {
  const identity = (text: string) => new URL(text.trim()).host;
  try {
    return identity(saved) !== identity(typed);
  } catch {
    return false;
  }
}

/** The host:port of an address, for naming the server in a sentence (the text itself if none). */
export function hostOf(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}
