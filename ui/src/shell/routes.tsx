// The page table. Addresses live in the fragment, so the asset server only ever serves the start
// page and a reload stays on the same page.
import { createHashRouter, Navigate, type RouteObject } from 'react-router';

import { DraftsPage } from '../drafts/DraftsPage';
import { DraftPage } from '../editor/DraftPage';
import { ImportPage } from '../import/ImportPage';
import { PublishPage } from '../publish/PublishPage';
import { SettingsPage } from '../settings/SettingsPage';
import { SpotPoolPage } from '../topics/SpotPoolPage';
import { TopicMarketPage } from '../topics/TopicMarketPage';
import { DashboardPage } from './DashboardPage';
import { LoginPage } from './LoginPage';
import { RedirectIfSession } from './RedirectIfSession';
import { RequireSession } from './RequireSession';

export const routes: RouteObject[] = [
  {
    path: '/login',
    element: (
      <RedirectIfSession>
        <LoginPage />
      </RedirectIfSession>
    ),
  },
  {
    element: <RequireSession />,
    children: [
      { path: '/', element: <DashboardPage /> },
      { path: '/topics', element: <TopicMarketPage /> },
      { path: '/spots', element: <SpotPoolPage /> },
      { path: '/drafts', element: <DraftsPage /> },
      { path: '/drafts/:id', element: <DraftPage /> },
      { path: '/import', element: <ImportPage /> },
      { path: '/publish', element: <PublishPage /> },
      { path: '/settings', element: <SettingsPage /> },
    ],
  },
  // Any other address goes to the dashboard, replacing the history entry.
  { path: '*', element: <Navigate to="/" replace /> },
];

export function createAppRouter() {
  return createHashRouter(routes);
}
