// The login form's checks, in the order the form runs them; the first failure is shown.

export type LoginMode = 'login' | 'register';

export interface LoginFields {
  email: string;
  password: string;
  nickname: string;
}

/** One "@", no white space, something before it and a dot with text on both sides after it. */
export function isEmail(text: string): boolean {
  const email = text.trim();
  if (/\s/.test(email)) return false;
  const parts = email.split('@');
  if (parts.length !== 2) return false;
  const [local = '', domain = ''] = parts;
  // A dot with at least one character on each side, after the "@".
  return local !== '' && /.\../.test(domain);
}

/** Characters as the author counts them (an emoji is one). */
const length = (text: string) => Array.from(text).length;

/** The message of the first failing check, or null when the form may be sent. */
export function validateLogin(mode: LoginMode, fields: LoginFields): string | null {
  if (!isEmail(fields.email)) return '请填写正确的邮箱';
  if (mode === 'register') {
    if (length(fields.password) < 8) return '密码至少 8 位';
    const nickname = fields.nickname.trim();
    if (nickname === '') return '请填写昵称';
    if (length(nickname) > 16) return '昵称最多 16 个字';
  } else if (fields.password === '') {
    return '请填写密码';
  }
  return null;
}
