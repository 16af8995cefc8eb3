import { useEffect, useId, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { useAuth } from '../services/auth';
import { errorText } from '../services/errors';

/** The account button at the foot of the navigation, with its popover and "退出登录". */
export function AccountMenu() {
  const { session, logout } = useAuth();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const popoverId = useId();

  useEffect(() => {
    if (!open) return;
    // A mouse button pressed anywhere outside the menu closes it; so does Escape.
    const onPointer = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (!session) return null;
  const { user, plan } = session;
  const name = user.nickname || user.email;
  const initial = Array.from(name)[0]?.toUpperCase() ?? '';

  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await logout();
      void navigate('/login', { replace: true });
    } catch (failure) {
      // The token was not removed: the session and the page stay as they were.
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <div className="account" ref={root}>
      {open && (
        <div className="account-popover" id={popoverId} role="dialog" aria-label="账号">
          <div className="account-email">{user.email}</div>
          <div className="account-plan">
            {plan.name} · 每日 {plan.quota.aiLimit} 次 AI
          </div>
          {error && (
            <div className="account-error" role="alert">
              {error}
            </div>
          )}
          <button type="button" className="account-logout" onClick={() => void signOut()} disabled={busy}>
            退出登录
          </button>
        </div>
      )}
      <button
        type="button"
        className="account-button"
        aria-expanded={open}
        aria-controls={open ? popoverId : undefined}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="account-avatar" aria-hidden="true">
          {initial}
        </span>
        <span className="account-name">{name}</span>
      </button>
    </div>
  );
}
