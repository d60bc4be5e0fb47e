import type { ReactNode } from 'react';

/**
 * `platformControls` holds the macOS-only update and permissions controls, before the About and
 * theme buttons.
 */
export function TitleBar({
  platformControls,
  aboutButton,
  themeButton,
}: {
  platformControls?: ReactNode;
  aboutButton?: ReactNode;
  themeButton: ReactNode;
}) {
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
        {aboutButton}
        {themeButton}
      </div>
    </header>
  );
}
