import { useId, useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';

import { useAuth } from '../services/auth';
import { errorText } from '../services/errors';
import { validateLogin, type LoginMode } from './loginValidation';
import './login.css';

const subtitles: Record<LoginMode, string> = {
  login: '使用橡岸账号登录，订阅与配额由云端统一管理',
  register: '注册即赠送免费额度，订阅与配额由云端统一管理',
};

/** Sign in or register with the cloud account; on success, the dashboard. */
export function LoginPage() {
  const auth = useAuth();
  const navigate = useNavigate();
  const id = useId();
  const [mode, setMode] = useState<LoginMode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [nickname, setNickname] = useState('');
  const [inviteCode, setInviteCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const switchTo = (next: LoginMode) => {
    if (next === mode) return;
    setMode(next);
    setError(null);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const invalid = validateLogin(mode, { email, password, nickname });
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      if (mode === 'login') await auth.login(email.trim(), password);
      else await auth.register({ email, password, nickname, inviteCode: inviteCode === '' ? undefined : inviteCode });
      void navigate('/', { replace: true });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const register = mode === 'register';
  const tab = (which: LoginMode, label: string) => (
    <button
      type="button"
      role="tab"
      id={`${id}-tab-${which}`}
      aria-selected={mode === which}
      aria-controls={`${id}-form`}
      tabIndex={mode === which ? 0 : -1}
      className={mode === which ? 'login-tab active' : 'login-tab'}
      onClick={() => switchTo(which)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          const next = which === 'login' ? 'register' : 'login';
          switchTo(next);
          document.getElementById(`${id}-tab-${next}`)?.focus();
        }
      }}
    >
      {label}
    </button>
  );

  return (
    <main className="login">
      <div className="login-card">
        <div className="login-mark" aria-hidden="true">
          ⛵
        </div>
        <h1 className="login-title">云雀 Studio</h1>
        <p className="login-subtitle">{subtitles[mode]}</p>
        <div className="login-tabs" role="tablist" aria-label="登录方式">
          {tab('login', '登录')}
          {tab('register', '注册')}
        </div>
        {error && (
          <div className="login-error" role="alert">
            {error}
          </div>
        )}
        <form
          id={`${id}-form`}
          className="login-form"
          role="tabpanel"
          aria-labelledby={`${id}-tab-${mode}`}
          onSubmit={(e) => void submit(e)}
          noValidate
        >
          <label className="login-field">
            <span>橡岸账号</span>
            <input
              type="email"
              name="email"
              autoComplete="username"
              placeholder="you@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              disabled={busy}
              autoFocus
            />
          </label>
          {register && (
            <label className="login-field">
              <span>昵称</span>
              <input
                type="text"
                name="nickname"
                maxLength={16}
                placeholder="16 个字以内"
                value={nickname}
                onChange={(e) => setNickname(e.target.value)}
                disabled={busy}
              />
            </label>
          )}
          <label className="login-field">
            <span>密码</span>
            <input
              type="password"
              name="password"
              autoComplete={register ? 'new-password' : 'current-password'}
              placeholder={register ? '至少 8 位' : undefined}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              disabled={busy}
            />
          </label>
          {register && (
            <label className="login-field">
              <span>邀请码（选填）</span>
              <input
                type="text"
                name="invite"
                placeholder="有邀请码可额外获得 AI 次数"
                value={inviteCode}
                onChange={(e) => setInviteCode(e.target.value)}
                disabled={busy}
              />
            </label>
          )}
          <button type="submit" className="login-submit" disabled={busy}>
            {busy ? '处理中…' : register ? '注册并进入' : '登录'}
          </button>
        </form>
        <p className="login-note">账号、订阅与 AI 配额由橡岸云端统一管理；文章草稿保存在本机。</p>
      </div>
    </main>
  );
}
