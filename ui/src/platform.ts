/** True in the macOS build of the web view; the macOS-only controls depend on it. */
export const isMac: boolean =
  typeof navigator !== 'undefined' && (navigator.platform ?? '').toLowerCase().includes('mac');
