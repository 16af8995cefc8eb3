// AI polish and "一键写稿" in the real window, driven by WebKitWebDriver, against a real lark-cloud
// configured with the loopback AI stand-in and the Fernet key the program is given.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { cloudGet, selectTextScript, startAiStandin, useUpAiCalls, type AiStandin } from './aiStandin';
import { keepInDocs } from './draftsSupport';
import { outputDir, registerAccount, startCloud, type Cloud } from './support';
import { openWindow, until, wd, type WindowSession } from './supportWindow';

const BEFORE = '窗口里这句写的不太通顺。';
const AFTER = '窗口里这句读来通顺了。';
const ARTICLE = `<p>开头不变。${BEFORE}结尾不变。</p>`;

let work: string;
let standin: AiStandin;
let cloud: Cloud;
let win: WindowSession;
let token = '';

const exists = (selector: string) => win.run<boolean>('return document.querySelector(arguments[0]) !== null;', [selector]);
const text = (selector: string) => win.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
const firstParagraph = () => text('.draft-page .lark-prose > p');

async function clickButton(name: string): Promise<void> {
  const xpath = `//button[normalize-space(.)=${JSON.stringify(name)}]`;
  const found = await until(`the button ${name}`, () =>
    wd<Record<string, string>>('POST', win.path('/element'), { using: 'xpath', value: xpath }).catch(() => null),
  );
  await wd('POST', win.path(`/element/${Object.values(found ?? {})[0] ?? ''}/click`), {});
}

/** Signs in as a new user: the token stored, then a full load so that the interface reads it. */
async function signIn(): Promise<void> {
  ({ token } = await registerAccount(cloud));
  expect(await win.invoke('store_secret', { key: 'auth.session.token', value: token })).toEqual({ ok: null });
  await wd('POST', win.path('/refresh'), {});
  await until('the signed-in frame', () => exists('.shell-nav'));
}

async function openDraft(content: string, title = '窗口润色'): Promise<string> {
  const id = ((await win.invoke('draft_create', { payload: { title, content } })).ok as { id: string }).id;
  await wd('POST', win.path('/url'), { url: `lark://app/#/drafts/${id}` });
  await until('the editor', () => exists('.draft-page .lark-prose[contenteditable="true"]'));
  return id;
}

async function select(wanted: string): Promise<void> {
  await win.run(selectTextScript, [wanted]);
  await new Promise((r) => setTimeout(r, 150));
}

const storedContent = async (id: string) => ((await win.invoke('draft_get', { id })).ok as { content: string }).content;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'lark-window-ai-'));
  standin = await startAiStandin(work);
  cloud = await startCloud(work, standin.cloudArgs);
  win = await openWindow({ LARK_API_BASE: cloud.base, LARK_FERNET_KEY: standin.fernetKey });
  await wd('POST', win.path('/url'), { url: 'lark://app/' });
  await until('the interface', () => win.run<boolean>("return document.querySelector('#root > *') !== null;"));
});

afterAll(async () => {
  await win?.close();
  await cloud?.stop();
  await standin?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe('AI in the window', () => {
  it('polishes a selection: preview, accept, undo; the key reached the provider and the call was counted', async () => {
    await signIn();
    await openDraft(ARTICLE);
    await standin.script([AFTER], { fragmentChars: 2, delayMs: 30 });

    await select(BEFORE);
    await clickButton('润色');
    await until('the whole answer in the preview', async () => (await text('[data-testid="ai-preview-text"]')) === AFTER);
    await until('the accept button', () => exists('.ai-card.is-ready'));
    expect(await firstParagraph()).toBe(`开头不变。${BEFORE}结尾不变。`);
    // The driver's screenshot may show a frame from before the last change: let it be drawn.
    await win.runAsync('await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));');
    const shot = join(outputDir(), 'window-ai-polish.png');
    writeFileSync(shot, await win.screenshot());
    keepInDocs(shot, 'window-ai-polish.png');

    await clickButton('接受替换');
    expect(await firstParagraph()).toBe(`开头不变。${AFTER}结尾不变。`);
    await win.click('.rte-btn[title="撤销"]');
    expect(await firstParagraph()).toBe(`开头不变。${BEFORE}结尾不变。`);

    const [request] = await standin.requests();
    expect(request?.authorization).toBe(`Bearer ${standin.apiKey}`);
    expect(request?.body.messages?.at(-1)?.content).toBe(BEFORE);
    const me = await cloudGet<{ plan: { quota: { aiUsed: number } } }>(cloud.base, token, '/api/v1/auth/me');
    expect(me.plan.quota.aiUsed).toBe(1);
  });

  it('with the day’s AI calls used up, shows the cloud’s message and changes nothing', async () => {
    await useUpAiCalls(cloud.base, token);
    const asked = (await standin.requests()).length;
    await openDraft(ARTICLE);
    await select(BEFORE);
    await clickButton('扩写');
    await until('the refusal', () => exists('.ai-bar [role="alert"]'));
    expect(await text('.ai-bar [role="alert"]')).toBe('今日 AI 调用次数已用完（20/20），明天再来或升级套餐');
    expect(await exists('.ai-card')).toBe(false);
    expect(await firstParagraph()).toBe(`开头不变。${BEFORE}结尾不变。`);
    expect((await standin.requests()).length).toBe(asked);
  });

  it('writes an empty draft with Ctrl+↵, streamed into the editor, kept across a reload', async () => {
    await signIn();
    const answer = '第一段初稿。\n\n## 小标题\n\n第二段初稿，写完了。';
    await standin.script([answer], { fragmentChars: 3, delayMs: 20 });
    const id = await openDraft('', '窗口里的一键写稿');
    await win.run("document.querySelector('.draft-page .lark-prose').focus();");
    await wd('POST', win.path('/actions'), {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE009' },
            { type: 'keyDown', value: '\uE007' },
            { type: 'keyUp', value: '\uE007' },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
      ],
    });
    await until('the written draft', async () => (await text('.draft-page .lark-prose'))?.includes('第二段初稿，写完了。'));
    expect(await text('.draft-page .lark-prose h2')).toBe('小标题');
    await until('the autosave', async () => (await storedContent(id)).includes('第二段初稿，写完了。'));
    expect((await standin.requests()).at(-1)?.body.messages?.at(-1)?.content).toBe('标题：窗口里的一键写稿');

    await win.run('window.__beforeReload = true;');
    await wd('POST', win.path('/refresh'), {});
    await until('the reloaded interface', () => win.run<boolean>(`return !window.__beforeReload && !!document.querySelector('.shell-nav');`));
    await wd('POST', win.path('/url'), { url: `lark://app/#/drafts/${id}` });
    await until('the draft after the reload', async () => (await text('.draft-page .lark-prose'))?.includes('第二段初稿，写完了。'));
  });
});
