// The remembered theme goes on the root element before anything is drawn.
import './settings/themeBoot';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import { flushEvents, recordEvent } from './services/telemetry';
import { runDailyBackup } from './settings/backupStore';
import { loadPlatform } from './shell/platformStore';
import './theme/theme.css';

// In this order: the launch event, the flush when the page unloads (window closing or reloading),
// then the session context with the pages.
recordEvent('client_launch', { version: '0.1.0' });
window.addEventListener('beforeunload', () => {
  void flushEvents();
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The platform labels come in their own small script, not needed for the first paint.
void loadPlatform();

// The daily backup runs in the core as a task; the interface never waits for it.
void runDailyBackup();
