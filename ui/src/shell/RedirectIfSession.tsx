import type { ReactNode } from 'react';
import { Navigate } from 'react-router';

import { useAuth } from '../services/auth';
import { Splash } from './Splash';

/** The login page only without a session; with one, straight to the dashboard. */
export function RedirectIfSession({ children }: { children: ReactNode }) {
  const { session, loading } = useAuth();
  if (loading) return <Splash />;
  if (session) return <Navigate to="/" replace />;
  return children;
}
