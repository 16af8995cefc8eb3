// The login form's checks: each rule at its edge, and the order in which they stop.
import { describe, expect, it } from 'vitest';

import { isEmail, validateLogin, type LoginMode } from './loginValidation';

describe('isEmail', () => {
  it.each([
    ['a@b.cn', true],
    ['  作者@例子.中国  ', true],
    ['first.last@mail.example.com', true],
    ['a@b.c', true],
    ['a@bcn', false],
    ['a@.cn', false],
    ['a@b.', false],
    ['@b.cn', false],
    ['a@@b.cn', false],
    ['a@b@c.cn', false],
    ['a b@c.cn', false],
    ['a@b.\tcn', false],
    ['', false],
  ])('%j → %s', (text, ok) => expect(isEmail(text)).toBe(ok));
});

describe('validateLogin', () => {
  const good = { email: 'a@b.cn', password: 'secret-pw', nickname: '小明' };
  it.each<[string, LoginMode, Partial<typeof good>, string | null]>([
    ['a valid login', 'login', {}, null],
    ['the e-mail is checked first', 'login', { email: 'a@b', password: '' }, '请填写正确的邮箱'],
    ['an empty password at login', 'login', { password: '' }, '请填写密码'],
    ['white space counts as a password at login', 'login', { password: ' ' }, null],
    ['a short password does not matter at login', 'login', { password: '1' }, null],
    ['a valid registration', 'register', {}, null],
    ['7 characters are too few', 'register', { password: '1234567' }, '密码至少 8 位'],
    ['8 spaces are enough', 'register', { password: '        ' }, null],
    ['the password before the nickname', 'register', { password: 'short', nickname: '' }, '密码至少 8 位'],
    ['a blank nickname', 'register', { nickname: '   ' }, '请填写昵称'],
    ['16 characters of nickname', 'register', { nickname: '一二三四五六七八九十一二三四五六' }, null],
    ['17 characters of nickname', 'register', { nickname: '一二三四五六七八九十一二三四五六七' }, '昵称最多 16 个字'],
    ['the nickname is trimmed before it is measured', 'register', { nickname: ' 一二三四五六七八九十一二三四五六 ' }, null],
    ['an emoji counts as one character', 'register', { nickname: '🐦'.repeat(16) }, null],
  ])('%s', (_, mode, fields, message) => expect(validateLogin(mode, { ...good, ...fields })).toBe(message));
});
