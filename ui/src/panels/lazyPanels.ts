// The two macOS panels are separate chunks (script and style sheet), fetched the first time they
// are shown; elsewhere they are never loaded.
import { lazy } from 'react';

export const MacUpdater = lazy(() => import('./updater/MacUpdater'));
export const MacPermissionsPanel = lazy(() => import('./permissions/MacPermissionsPanel'));
