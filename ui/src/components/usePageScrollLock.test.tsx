import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { usePageScrollLock } from './usePageScrollLock';

function Overlays({ log, permissions }: { log: boolean; permissions: boolean }) {
  return (
    <>
      {log && <LogLike />}
      <DialogLike open={permissions} />
    </>
  );
}

/** Holds the lock while mounted, as the log window does. */
function LogLike() {
  usePageScrollLock(true);
  return null;
}

/** Holds the lock while open and stays mounted when closed, as the permissions dialog does. */
function DialogLike({ open }: { open: boolean }) {
  usePageScrollLock(open);
  return null;
}

const overflow = () => [document.documentElement.style.overflow, document.body.style.overflow];

describe('page scroll lock shared by the overlays', () => {
  // Each step opens or closes one overlay; the page is locked exactly while one is open.
  it.each([
    ['log, then permissions; close log first', ['+log', '+permissions', '-log', '-permissions']],
    ['log, then permissions; close permissions first', ['+log', '+permissions', '-permissions', '-log']],
    ['permissions, then log; close permissions first', ['+permissions', '+log', '-permissions', '-log']],
    ['permissions, then log; close log first', ['+permissions', '+log', '-log', '-permissions']],
    ['one after the other, twice', ['+log', '-log', '+permissions', '-permissions', '+log', '+permissions', '-log', '-permissions']],
  ])('%s', (_, steps) => {
    document.documentElement.style.overflow = 'auto';
    document.body.style.overflow = '';
    const open = { log: false, permissions: false };
    const { rerender, unmount } = render(<Overlays {...open} />);
    for (const step of steps) {
      open[step.slice(1) as keyof typeof open] = step.startsWith('+');
      rerender(<Overlays {...open} />);
      const anyOpen = open.log || open.permissions;
      expect(overflow(), `after ${step}`).toEqual(anyOpen ? ['hidden', 'hidden'] : ['auto', '']);
    }
    unmount();
    expect(overflow()).toEqual(['auto', '']);
    document.documentElement.style.overflow = '';
  });
});
