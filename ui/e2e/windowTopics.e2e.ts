// The real window, driven by WebKitWebDriver: subscribe to a topic in the market, see it counted
// in the navigation, and turn one of its spots into a draft.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { outputDir } from './support';
import { openSignedInWindow, until, wd, type SignedInWindow, type WindowSession } from './supportWindow';

let win: WindowSession;
let signed: SignedInWindow | undefined;

const count = (selector: string) => win.run<number>('return document.querySelectorAll(arguments[0]).length;', [selector]);
const text = (selector: string) =>
  win.run<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);

beforeAll(async () => {
  signed = await openSignedInWindow('lark-window-topics-');
  win = signed.win;
});

afterAll(async () => {
  await signed?.close();
});

describe('topics in the window', () => {
  it('subscribes to a topic and drafts one of its spots', async () => {
    // A full load, so that the interface reads the stored session afresh, then the market.
    await wd('POST', win.path('/refresh'), {});
    await until('the signed-in frame', async () => (await count('.shell-nav')) > 0);
    await wd('POST', win.path('/url'), { url: 'lark://app/#/topics' });
    await until('the seeded domains', async () => (await count('.domain-card')) === 8);

    await win.click('.domain-card .domain-manage');
    await win.click('.domain-card .topic-chip');
    const chip = await until('the subscribed mark', async () => {
      const label = await text('.topic-chip.is-on');
      return label?.endsWith(' ✓') ? label : null;
    });
    expect(await text('.shell-nav-badge')).toBe('1');
    // The driver's snapshot can lag behind the page by a few frames under Xvfb.
    await new Promise((r) => setTimeout(r, 800));
    writeFileSync(join(outputDir(), 'window-topics.png'), await win.screenshot());

    await win.click('a[href="#/spots"]');
    await until('the spots of the topic', async () => (await count('.spot-card')) > 0);
    expect(await text('.spots-chips .topic-chip:nth-child(2)')).toBe(chip!.replace(/ ✓$/, ''));
    await new Promise((r) => setTimeout(r, 800));
    writeFileSync(join(outputDir(), 'window-spots.png'), await win.screenshot());

    const title = await text('.spot-card .spot-title');
    await win.click('.spot-card .spot-write');
    await until('the new draft', async () => /^#\/drafts\/[0-9a-f-]{36}$/.test(await win.run<string>('return location.hash;')));
    await until('the draft titled like the spot', async () =>
      (await win.run<string | null>(`return document.querySelector('input.draft-title')?.value ?? null;`)) === title,
    );
  });
});
