import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import './services/bridge';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The platform labels are not needed for the first paint.
void import('./services/platform').then(({ platformInfo }) => {
  document.documentElement.dataset.os = platformInfo.os;
});
