import { Navigate } from 'react-router';

import { useAuth } from '../services/auth';
import { Shell } from './Shell';
import { Splash } from './Splash';

/** Every page but the login page: the splash while checking, the login page without a session. */
export function RequireSession() {
  const { session, loading } = useAuth();
  if (loading) return <Splash />;
  if (!session) return <Navigate to="/login" replace />;
  return <Shell />;
}
