// The recorder's counter, its flush at 20 and its 30-second timer, over a fake core.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeCore, withSecretStore, type FakeCore } from '../testing/fakeCore';
import { resetSessionCache } from './cloud';
import { flushEvents, pendingEvents, recordEvent, resetRecorder } from './telemetry';

let core: FakeCore;
let flushAnswer: () => unknown;

// Lets every queued command answer.
const settle = async () => {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  core = installFakeCore();
  resetSessionCache();
  resetRecorder();
  withSecretStore(core, { 'auth.session.token': 'tok' });
  core.on('track_event', () => null);
  flushAnswer = () => 20;
  core.on('flush_events', () => flushAnswer());
});

afterEach(() => {
  resetRecorder();
  vi.useRealTimers();
});

async function record(times: number) {
  for (let i = 0; i < times; i += 1) recordEvent('client_launch', { version: '0.1.0' });
  await settle();
}

describe('recordEvent', () => {
  it('sends the event with its props, an empty object by default', async () => {
    recordEvent('logout');
    recordEvent('spot_to_draft', { spotId: 's1', domain: 'tech' });
    await settle();
    expect(core.argsOf('track_event')).toEqual([
      { event: 'logout', props: {} },
      { event: 'spot_to_draft', props: { spotId: 's1', domain: 'tech' } },
    ]);
  });

  it.each([
    ['a successful flush', () => 20],
    ['a failed flush', () => { throw 'server rejected: 500'; }],
  ])('the 20th event starts a flush and the counter starts again after %s', async (_, answer) => {
    flushAnswer = answer;
    await record(19);
    expect(core.argsOf('flush_events')).toEqual([]);
    expect(pendingEvents()).toBe(19);
    await record(1);
    expect(core.argsOf('flush_events')).toEqual([{ token: 'tok' }]);
    expect(pendingEvents()).toBe(0);
  });

  it('does not count an event the core refused', async () => {
    let refuse = true;
    core.on('track_event', () => {
      if (refuse) throw 'queue: disk full';
      return null;
    });
    await record(5);
    expect(pendingEvents()).toBe(0);
    refuse = false;
    await record(19);
    expect(core.argsOf('flush_events')).toEqual([]);
    await record(1);
    expect(core.argsOf('flush_events')).toHaveLength(1);
  });
});

describe('the timer', () => {
  it('flushes every 30 seconds when anything is counted, and not when nothing is', async () => {
    await record(3);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(core.argsOf('flush_events')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.argsOf('flush_events')).toHaveLength(1);
    expect(pendingEvents()).toBe(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.argsOf('flush_events')).toHaveLength(1);
    await record(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.argsOf('flush_events')).toHaveLength(2);
  });
});

describe('flushEvents', () => {
  it.each([
    ['the count the core sent', () => 7, 7],
    ['0 when the core fails', () => { throw 'network'; }, 0],
    ['0 for an answer that is not a number', () => null, 0],
  ])('yields %s', async (_, answer, sent) => {
    flushAnswer = answer;
    await expect(flushEvents()).resolves.toBe(sent);
  });

  it('leaves the token out when there is none', async () => {
    core = installFakeCore();
    resetSessionCache();
    withSecretStore(core);
    core.on('flush_events', () => 0);
    await flushEvents();
    expect(core.argsOf('flush_events')).toEqual([{}]);
  });
});
