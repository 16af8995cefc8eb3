// What every end-to-end test starts: a real lark-cloud with a fresh database, the program in
// browser mode with a fresh data directory pointed at that cloud, and Debian's chromium through
// playwright-core. Paths come from the environment (LARK_PROGRAM, LARK_CLOUD, LARK_TEST_OUTPUT),
// which the CTest registration sets.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through ctest (e2e.*)`);
  return value;
}

/** The directory for screenshots and logs of this test run (created). */
export function outputDir(): string {
  const dir = process.env.LARK_TEST_OUTPUT ?? join(tmpdir(), 'lark-e2e-output');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Spawns a program and resolves with the first match of `ready` on its standard output.
function spawnUntil(
  command: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  ready: RegExp,
): Promise<{ child: ChildProcess; match: RegExpMatchArray }> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const onExit = (code: number | null) => reject(new Error(`${command} ended with ${code} before it was ready`));
    child.once('exit', onExit);
    child.once('error', reject);
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = out.match(ready);
      if (match) {
        child.off('exit', onExit);
        resolve({ child, match });
      }
    });
  });
}

async function stopChild(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}

export interface Cloud {
  /** http://127.0.0.1:PORT, the value for LARK_API_BASE. */
  base: string;
  dbPath: string;
  stop(): Promise<void>;
}

/** A lark-cloud on a free loopback port with a fresh database in `dir`; `args` are added. */
export async function startCloud(dir: string, args: string[] = []): Promise<Cloud> {
  const dbPath = join(dir, 'lark-cloud.db');
  const { child, match } = await spawnUntil(
    required('LARK_CLOUD'),
    ['--port', '0', '--db', dbPath, ...args],
    process.env,
    /^listening on (\S+)\n/m,
  );
  return { base: match[1] ?? '', dbPath, stop: () => stopChild(child) };
}

export interface Program {
  /** The printed address with its one-time token (http://127.0.0.1:PORT/?token=…). */
  address: string;
  origin: string;
  /** The data home the program was given (XDG_DATA_HOME). */
  dataHome: string;
  stop(): Promise<void>;
}

/** The program in browser mode with a fresh data directory under `dir`, using `apiBase`. */
export async function startProgram(dir: string, apiBase: string): Promise<Program> {
  const dataHome = join(dir, 'data');
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: join(dir, 'cache'),
    LARK_API_BASE: apiBase,
  };
  const { child, match } = await spawnUntil(required('LARK_PROGRAM'), ['--serve', '--port', '0'], env, /^serving (\S+)\n/m);
  const address = match[1] ?? '';
  return { address, origin: new URL(address).origin, dataHome, stop: () => stopChild(child) };
}

/** Debian's chromium with a fresh profile in `dir`, at 1440 × 900. */
export async function launchBrowser(dir: string): Promise<BrowserContext> {
  const profile = join(dir, 'profile');
  mkdirSync(profile, { recursive: true });
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1440, height: 900 },
    locale: 'zh-CN',
  });
}

export interface Stack {
  work: string;
  cloud: Cloud;
  program: Program;
  context: BrowserContext;
  page: Page;
  /** Opens the page at a fragment address ("/", "/login", "/drafts" …) and waits for a draw. */
  open(fragment?: string): Promise<void>;
  /**
   * Ends the program and starts it again on the same data directory; it listens on a new port, so
   * the page that opens its printed address belongs to a new origin with empty storage.
   */
  restartProgram(): Promise<void>;
  stop(): Promise<void>;
}

/**
 * Cloud, program and browser, all fresh; `stop` ends them and removes every file. `cloudArgs` are
 * added to the cloud's command line (an AI provider, for example).
 */
export async function startStack(options: { cloudArgs?: string[] } = {}): Promise<Stack> {
  const work = mkdtempSync(join(tmpdir(), 'lark-e2e-'));
  const cloud = await startCloud(work, options.cloudArgs);
  const program = await startProgram(work, cloud.base);
  const context = await launchBrowser(work);
  const page = context.pages()[0] ?? (await context.newPage());
  // The printed address sets the session cookie; after that the origin alone is enough.
  await page.goto(program.address);
  const stack: Stack = {
    work,
    cloud,
    program,
    context,
    page,
    open: async (fragment = '/') => {
      // A full load, not a fragment change, so the interface starts afresh.
      await page.goto('about:blank');
      await page.goto(`${stack.program.origin}/#${fragment}`);
      await page.waitForSelector('#root > *');
    },
    restartProgram: async () => {
      await page.goto('about:blank');
      await stack.program.stop();
      stack.program = await startProgram(work, cloud.base);
      await page.goto(stack.program.address);
    },
    stop: async () => {
      await context.close().catch(() => undefined);
      await stack.program.stop();
      await cloud.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
  return stack;
}

export interface User {
  email: string;
  password: string;
  nickname: string;
  inviteCode?: string;
}

let users = 0;
/** A user no other test has used: a unique e-mail, an 8+ character password, a Chinese nickname. */
export function freshUser(nickname = '测试作者'): User {
  users += 1;
  return { email: `author${Date.now()}${users}@example.cn`, password: 'lark-pass-1', nickname };
}

/** Registers `user` with the cloud directly (no page involved); yields the cloud's answer. */
export async function registerAccount(cloud: Cloud, user: User = freshUser()): Promise<{ token: string; user: User }> {
  const res = await fetch(`${cloud.base}/api/v1/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: user.email, password: user.password, nickname: user.nickname, invite_code: user.inviteCode ?? null }),
  });
  const body = (await res.json()) as { token?: string };
  if (!res.ok || !body.token) throw new Error(`register ${user.email}: ${res.status} ${JSON.stringify(body)}`);
  return { token: body.token, user };
}

/** Calls a core command from the page; yields {ok} or {err} as the bridge answered. */
export function invokeInPage(page: Page, name: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([n, a]) => {
      try {
        return { ok: await window.larkBridge!.invoke(n, a) };
      } catch (e) {
        return { err: e };
      }
    },
    [name, args] as const,
  );
}

/**
 * Registers a fresh user through the login page (register tab) and waits for the dashboard.
 * Leaves the page signed in at "/".
 */
export async function registerThroughPage(stack: Stack, user: User = freshUser()): Promise<User> {
  const { page } = stack;
  await stack.open('/login');
  await page.getByRole('tab', { name: '注册' }).click();
  await page.getByLabel('橡岸账号').fill(user.email);
  await page.getByLabel('昵称').fill(user.nickname);
  await page.getByLabel('密码').fill(user.password);
  await page.getByRole('button', { name: '注册并进入' }).click();
  await page.getByRole('heading', { name: '工作台' }).waitFor();
  return user;
}

/**
 * Signs a user in without the page: registers with the cloud, stores the token where the
 * interface keeps it, and reloads at `fragment`.
 */
export async function signedIn(stack: Stack, fragment = '/', user: User = freshUser()): Promise<User> {
  const { token } = await registerAccount(stack.cloud, user);
  const stored = await invokeInPage(stack.page, 'store_secret', { key: 'auth.session.token', value: token });
  if ('err' in stored) throw new Error(`store_secret: ${String(stored.err)}`);
  await stack.open(fragment);
  return user;
}

/** Writes a PNG of the page into the test output directory; yields its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
  const path = join(outputDir(), `${name}.png`);
  await page.screenshot({ path });
  return path;
}
