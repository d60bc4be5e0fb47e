import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Dashboard } from './dashboard/Dashboard';
import { applyInitialTheme } from './theme/theme';
import { followContrast } from './theme/contrast';
import './styles/base.css';

// index.html applies the stored theme before the first frame; this keeps the document right
// wherever the page is loaded without it (tests, other entry points).
applyInitialTheme();
followContrast();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Dashboard />
  </StrictMode>,
);
