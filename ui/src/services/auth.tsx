// The session context: the signed-in state that the pages read through useAuth.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

import { cloudApi } from './cloud';
import type { RegisterForm, Session } from './types';

export interface AuthState {
  session: Session | null;
  /** Yes until the first verification of the stored token has ended. */
  loading: boolean;
  login: (email: string, password: string) => Promise<Session>;
  register: (form: RegisterForm) => Promise<Session>;
  logout: () => Promise<void>;
  refresh: () => Promise<Session | null>;
}

const AuthContext = createContext<AuthState | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    void cloudApi.verify().then((verified) => {
      if (!live) return;
      setSession(verified);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const login = useCallback(async (email: string, password: string) => {
    const next = await cloudApi.login(email, password);
    setSession(next);
    return next;
  }, []);
  const register = useCallback(async (form: RegisterForm) => {
    const next = await cloudApi.register(form);
    setSession(next);
    return next;
  }, []);
  const logout = useCallback(async () => {
    await cloudApi.logout();
    setSession(null);
  }, []);
  const refresh = useCallback(async () => {
    const verified = await cloudApi.verify();
    setSession(verified);
    return verified;
  }, []);

  const value = useMemo(
    () => ({ session, loading, login, register, logout, refresh }),
    [session, loading, login, register, logout, refresh],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const state = useContext(AuthContext);
  if (!state) throw new Error('useAuth 必须在 AuthProvider 内使用');
  return state;
}
