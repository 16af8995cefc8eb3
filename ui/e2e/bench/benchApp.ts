// The program a benchmark measures, signed in with a fresh account and on the drafts page: the
// browser mode in chromium, or the real window when the run has a WebDriver. The benchmark talks to it through the same four
// calls in both.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { freshUser, invokeInPage, registerAccount, startCloud, startStack, type User } from '../support';
import { openWindow, until, wd } from '../supportWindow';
import { pageRunner } from './figures';

export const inWindow = !!process.env.WEBDRIVER_PORT;
export const mode = inWindow ? 'window' : 'chromium';

export interface BenchApp {
  /** Runs an async function body in the page with `args`. */
  run: <T>(script: string, args: unknown[]) => Promise<T>;
  /** Calls a core command through the page's bridge; yields its value and throws its error. */
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  /** Goes to a fragment address ("/drafts", "/drafts/ID"). */
  open: (fragment: string) => Promise<void>;
  close: () => Promise<void>;
}

export async function openBenchApp(options: { cloudArgs?: string[]; env?: Record<string, string>; user?: User } = {}): Promise<BenchApp> {
  const { cloudArgs = [], env = {}, user = freshUser('测速') } = options;
  if (!inWindow) {
    Object.assign(process.env, env);
    const stack = await startStack({ cloudArgs });
    const { token } = await registerAccount(stack.cloud, user);
    await invokeInPage(stack.page, 'store_secret', { key: 'auth.session.token', value: token });
    await stack.open('/drafts');
    return {
      run: pageRunner(stack.page),
      invoke: async (name, args) => {
        const answer = await invokeInPage(stack.page, name, args);
        if ('err' in answer) throw new Error(`${name}: ${String(answer.err)}`);
        return answer.ok;
      },
      open: (fragment) => stack.page.evaluate(`location.hash = ${JSON.stringify('#' + fragment)}`),
      close: () => stack.stop(),
    };
  }
  const work = mkdtempSync(join(tmpdir(), 'lark-bench-'));
  const cloud = await startCloud(work, cloudArgs);
  const win = await openWindow({ ...env, LARK_API_BASE: cloud.base });
  await wd('POST', win.path('/url'), { url: 'lark://app/' });
  await until('the interface', () => win.run<boolean>(`return document.querySelector('#root > *') !== null;`));
  const { token } = await registerAccount(cloud, user);
  await win.invoke('store_secret', { key: 'auth.session.token', value: token });
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => win.run<boolean>(`return document.querySelector('.shell-nav') !== null;`));
  await wd('POST', win.path('/url'), { url: 'lark://app/#/drafts' });
  await until('the drafts page', () => win.run<boolean>(`return document.querySelector('.drafts-page') !== null;`));
  return {
    run: (script, args) => win.runAsync(script, args),
    invoke: async (name, args) => {
      const answer = await win.invoke(name, args);
      if ('err' in answer) throw new Error(`${name}: ${String(answer.err)}`);
      return answer.ok;
    },
    open: async (fragment) => {
      await wd('POST', win.path('/url'), { url: `lark://app/#${fragment}` });
    },
    close: async () => {
      await win.close();
      await cloud.stop();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
