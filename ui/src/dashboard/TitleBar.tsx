import type { ReactNode } from 'react';

/** `platformControls` holds the macOS-only update and permissions controls, before the theme button. */
export function TitleBar({ platformControls, themeButton }: { platformControls?: ReactNode; themeButton: ReactNode }) {
  return (
    <header className="titlebar">
      <div className="brand">
        <span className="brand-badge" aria-hidden="true">
          ⌘
        </span>
        <h1 className="brand-name" lang="en">
          Brindlewood Console
        </h1>
      </div>
      <div className="titlebar-actions">
        {platformControls}
        {themeButton}
      </div>
    </header>
  );
}
