import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Dashboard } from './dashboard/Dashboard';
import { applyInitialTheme } from './theme/theme';
import './styles/base.css';

// The theme is on the root element before the first frame is drawn.
applyInitialTheme();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Dashboard />
  </StrictMode>,
);
