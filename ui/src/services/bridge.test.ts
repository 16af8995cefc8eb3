// The window path of the bridge, with WebKit's script message handler faked as the one seam.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const postMessage = vi.fn<(message: unknown) => Promise<unknown>>();

beforeAll(() => {
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
});

afterEach(() => postMessage.mockReset());

const bridge = await import('./bridge');

describe('invoke', () => {
  it('sends the command name with its arguments, an empty object when none are given', async () => {
    postMessage.mockResolvedValue('7');
    await expect(bridge.invoke('count_words', { text: '你好' })).resolves.toBe(7);
    postMessage.mockResolvedValue('{"data":"/d"}');
    await expect(bridge.invoke('app_paths')).resolves.toEqual({ data: '/d' });
    expect(postMessage.mock.calls.map(([m]) => JSON.parse(m as string) as unknown)).toEqual([
      { cmd: 'count_words', args: { text: '你好' } },
      { cmd: 'app_paths', args: {} },
    ]);
  });

  it('rejects with a text, not a SyntaxError, when the answer is not JSON', async () => {
    postMessage.mockResolvedValue('{half');
    const failure: unknown = await bridge.invoke('app_paths').catch((e: unknown) => e);
    expect(typeof failure).toBe('string');
    expect(failure).toMatch(/^无法读取命令 app_paths 的应答：/);
  });

  it('rejects with the bare error string of the command', async () => {
    postMessage.mockRejectedValue(new Error('Command nope not found'));
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found');
  });
});

describe('listen', () => {
  it('delivers to every listener in order until it stops listening', () => {
    const seen: string[] = [];
    const stopA = bridge.listen('ai://delta', (p) => seen.push(`a:${String(p)}`));
    const stopB = bridge.listen('ai://delta', (p) => seen.push(`b:${String(p)}`));
    window.__larkEmit!('ai://delta', '你');
    window.__larkEmit!('ai://done', null);
    stopA();
    window.__larkEmit!('ai://delta', '好');
    stopB();
    window.__larkEmit!('ai://delta', '！');
    expect(seen).toEqual(['a:你', 'b:你', 'b:好']);
  });

  it('keeps delivering to the others when one listener throws', () => {
    const seen: unknown[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stopBad = bridge.listen('ai://done', () => {
      throw new Error('boom');
    });
    const stopGood = bridge.listen('ai://done', (p) => seen.push(p));
    window.__larkEmit!('ai://done', null);
    stopBad();
    stopGood();
    errors.mockRestore();
    expect(seen).toEqual([null]);
  });

  it('counts the same function listening twice as two listeners', () => {
    const seen: unknown[] = [];
    const handler = (p: unknown) => seen.push(p);
    const stop1 = bridge.listen('x', handler);
    const stop2 = bridge.listen('x', handler);
    stop1();
    window.__larkEmit!('x', 1);
    stop2();
    expect(seen).toEqual([1]);
  });

  it('is installed on the window for diagnostics', () => {
    expect(window.larkBridge?.invoke).toBe(bridge.invoke);
    expect(window.larkBridge?.listen).toBe(bridge.listen);
  });
});
