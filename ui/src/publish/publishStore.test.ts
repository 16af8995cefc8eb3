import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { initialPublishState, publishStore } from './publishStore';

const APP_ID = 'wx1234567890abcdef';
let core: FakeCore;

beforeEach(() => {
  publishStore.setState(initialPublishState);
  core = installFakeCore();
});

// The core's secret store for AppSecrets, and a verification that answers as told.
// `verify` is "ok" or the failure's text.
function channelCore(opts: { stored: boolean; verify: string }) {
  const secrets = new Set(opts.stored ? [APP_ID] : []);
  core.on('channel_has_secret', ({ appId }) => secrets.has(String(appId)));
  core.on('channel_store_secret', ({ appId }) => void secrets.add(String(appId)));
  core.on('channel_delete_secret', ({ appId }) => void secrets.delete(String(appId)));
  core.on('channel_verify', () => {
    if (opts.verify !== 'ok') throw opts.verify;
    return null;
  });
  core.on('channel_add', ({ name, appId, isDefault }) => [{ id: 'c1', name, appId, isDefault }]);
  return secrets;
}

describe('addChannel', () => {
  it.each([
    { stored: false, verify: 'ok', secretAfter: true, registered: true },
    { stored: false, verify: 'AppSecret 不正确', secretAfter: false, registered: false },
    // A secret that was there before the attempt is not the attempt's to remove.
    { stored: true, verify: 'IP 白名单', secretAfter: true, registered: false },
  ])('stored before $stored, verification "$verify"', async ({ stored, verify, secretAfter, registered }) => {
    const secrets = channelCore({ stored, verify });
    const adding = publishStore.getState().addChannel({ name: ' 云雀读书 ', appId: ` ${APP_ID} `, appSecret: ' s3cret ' });
    if (registered) await adding;
    else await expect(adding).rejects.toBe(verify);
    expect(secrets.has(APP_ID)).toBe(secretAfter);
    expect(core.argsOf('channel_store_secret')).toEqual([{ appId: APP_ID, appSecret: 's3cret' }]);
    expect(core.argsOf('channel_add')).toEqual(registered ? [{ name: '云雀读书', appId: APP_ID, isDefault: true }] : []);
    expect(publishStore.getState().channels.items.map((c) => c.appId)).toEqual(registered ? [APP_ID] : []);
  });

  it('refuses an account already registered without touching its secret', async () => {
    channelCore({ stored: true, verify: 'ok' });
    publishStore.setState({ channels: { items: [{ id: 'c1', name: '甲', appId: APP_ID, isDefault: true }], loading: false, error: '', loaded: true } });
    await expect(publishStore.getState().addChannel({ name: '乙', appId: APP_ID, appSecret: 'x' })).rejects.toThrow('已经登记过');
    expect(core.calls).toEqual([]);
  });
});

it('lists only the drafts that may be published', async () => {
  core.on('draft_list', () => [
    { id: 'a', status: 'draft' },
    { id: 'b', status: 'finalized' },
    { id: 'c', status: 'pushed' },
    { id: 'd', status: 'approved' },
  ]);
  await publishStore.getState().loadDrafts();
  expect(publishStore.getState().drafts.items.map((d) => d.id)).toEqual(['b']);
});
