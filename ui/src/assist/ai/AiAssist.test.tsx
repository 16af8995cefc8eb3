// The AI bar on a real editor, with the core faked at the bridge: the preview fills from the
// stream's events while the text stays as it was; accepting replaces the selection in one undo
// step; a change by the author inside the selection is never overwritten; a refusal shows the
// cloud's words on the bar.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { useState } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { RichTextEditor } from '../../editor/RichTextEditor';
import { resetSessionCache } from '../../services/cloud';
import type { Draft } from '../../services/types';
import { installFakeCore, withSecretStore, type FakeCore } from '../../testing/fakeCore';
import { AiAssist } from './AiAssist';
import { aiFlow, initialAiFlow } from './aiFlow';

const draft = { id: 'd-1', title: '标题', status: 'draft', spotId: null, domainCode: null } as unknown as Draft;
const START = '<p>保留这句。要改的句子。保留那句。</p>';

let core: FakeCore;
let editor: Editor | null = null;
let endStream: () => void = () => {};
let authorizeAnswer: { status: number; body: unknown };

function Page({ onTitle = () => {}, content = START }: { onTitle?: (t: string) => void; content?: string }) {
  const [current, setCurrent] = useState<Editor | null>(null);
  return (
    <MemoryRouter>
      <AiAssist editor={current} draft={draft} title="标题" locked={false} onTitle={onTitle} />
      <RichTextEditor
        content={content}
        onEditor={(e) => {
          editor = e;
          setCurrent(e);
        }}
      />
    </MemoryRouter>
  );
}

const emit = (event: string, payload: unknown) => act(() => window.__larkEmit?.(event, payload));

async function ready(): Promise<Editor> {
  if (!document.querySelector('.lark-prose')) render(<Page />);
  await waitFor(() => expect(editor).not.toBeNull(), { timeout: 5000 });
  return editor!;
}

async function streamAnswer(fragments: string[]) {
  await waitFor(() => expect(core.argsOf('call_ai_stream')).toHaveLength(1), { timeout: 5000 });
  for (const f of fragments) emit('ai://delta', f);
  emit('ai://done', null);
  await act(async () => {
    endStream();
    await Promise.resolve();
  });
}

beforeEach(() => {
  editor = null;
  aiFlow.setState(initialAiFlow);
  resetSessionCache();
  core = installFakeCore();
  withSecretStore(core, { 'auth.session.token': 'tok' });
  authorizeAnswer = {
    status: 200,
    body: { grantId: 'g-7', provider: 'openai', endpoint: 'http://127.0.0.1:9/v1', model: 'm', keyCipher: 'cipher' },
  };
  core.on('cloud_http_request', ({ path }) =>
    path === '/api/v1/ai/authorize' ? authorizeAnswer : { status: 200, body: { accepted: true, id: 1 } },
  );
  core.on('decrypt_ai_key', () => 'sk-plain');
  core.on('call_ai_stream', () => new Promise<null>((resolve) => (endStream = () => resolve(null))));
});

describe('polishing a selection', () => {
  it('previews without touching the text, then replaces the selection in one undo step', async () => {
    const e = await ready();
    act(() => void e.commands.setTextSelection({ from: 6, to: 12 }));
    fireEvent.click(screen.getByRole('button', { name: '润色' }));

    await waitFor(() => expect(core.argsOf('call_ai_stream')).toHaveLength(1));
    expect(core.argsOf('call_ai_stream')[0]).toMatchObject({ apiKey: 'sk-plain', userPrompt: '要改的句子。', endpoint: 'http://127.0.0.1:9/v1' });
    emit('ai://delta', '改过');
    expect(screen.getByTestId('ai-preview-text').textContent).toBe('改过');
    await streamAnswer(['的句子。']);
    expect(screen.getByTestId('ai-preview-text').textContent).toBe('改过的句子。');
    expect(e.getHTML()).toBe(START);

    // The author types before the selection while the preview is open: the range follows.
    act(() => void e.commands.insertContentAt(1, '前'));
    fireEvent.click(await screen.findByRole('button', { name: '接受替换' }));
    expect(e.getHTML()).toBe('<p>前保留这句。改过的句子。保留那句。</p>');
    expect(screen.queryByRole('region', { name: 'AI 预览' })).toBeNull();

    act(() => void e.commands.undo());
    expect(e.getHTML()).toBe('<p>前保留这句。要改的句子。保留那句。</p>');

    await waitFor(() =>
      expect(core.argsOf('cloud_http_request').map((a) => a.path)).toEqual(['/api/v1/ai/authorize', '/api/v1/ai/report']),
    );
    expect(core.argsOf('cloud_http_request')[1]?.body).toMatchObject({ grantId: 'g-7', scene: 'editor.polish', outcome: 'done' });
  });

  it('refuses to accept when the author changed the selected text meanwhile', async () => {
    const e = await ready();
    act(() => void e.commands.setTextSelection({ from: 6, to: 12 }));
    fireEvent.click(screen.getByRole('button', { name: '精简' }));
    await streamAnswer(['短句。']);

    act(() => void e.commands.insertContentAt(8, '（作者补的）'));
    const changed = e.getHTML();
    fireEvent.click(screen.getByRole('button', { name: '接受替换' }));
    expect(e.getHTML()).toBe(changed);
    expect(screen.getByRole('alert').textContent).toContain('原文在预览期间被改动了');

    fireEvent.click(screen.getByRole('button', { name: '放弃' }));
    expect(e.getHTML()).toBe(changed);
    expect(screen.queryByRole('region', { name: 'AI 预览' })).toBeNull();
  });

  it('offers no replacement when the answer is empty', async () => {
    const e = await ready();
    act(() => void e.commands.setTextSelection({ from: 6, to: 12 }));
    fireEvent.click(screen.getByRole('button', { name: '润色' }));
    await streamAnswer(['', '\n']);
    expect(screen.getByText('AI 没有给出内容，原文保持不变。')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '接受替换' })).toBeNull();
    expect(e.getHTML()).toBe(START);
  });

  it.each([
    [403, '今日 AI 调用次数已用完（20/20），明天再来或升级套餐'],
    [503, '云端未配置 AI 服务'],
  ])('shows the cloud’s refusal (%i) on the bar and changes nothing', async (status, message) => {
    authorizeAnswer = { status, body: { detail: message } };
    const e = await ready();
    act(() => void e.commands.setTextSelection({ from: 6, to: 12 }));
    fireEvent.click(screen.getByRole('button', { name: '扩写' }));

    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(screen.queryByRole('region', { name: 'AI 预览' })).toBeNull();
    expect(core.argsOf('call_ai_stream')).toHaveLength(0);
    expect(e.getHTML()).toBe(START);
  });

  it('offers proposed titles for the whole article, one of which becomes the title', async () => {
    const onTitle = vi.fn();
    render(<Page onTitle={onTitle} />);
    await ready();
    fireEvent.click(screen.getByRole('button', { name: '起标题' }));
    await waitFor(() => expect(core.argsOf('call_ai_stream')).toHaveLength(1));
    expect(core.argsOf('call_ai_stream')[0]?.userPrompt).toBe('保留这句。要改的句子。保留那句。');
    await streamAnswer(['1. 第一个标题\n', '「第二个标题」\n']);

    const choices = screen.getAllByRole('button', { name: '用作标题' });
    expect(choices).toHaveLength(2);
    fireEvent.click(choices[1]!);
    expect(onTitle).toHaveBeenCalledWith('第二个标题');
    expect(editor!.getHTML()).toBe(START);
  });
});


describe('一键写稿 into an empty draft', () => {
  it('fills the editor as the answer streams, ending with the whole answer, then gives the keys back', async () => {
    render(<Page content="" />);
    const e = await ready();
    fireEvent.click(screen.getByRole('button', { name: /一键写稿/ }));
    await waitFor(() => expect(core.argsOf('call_ai_stream')).toHaveLength(1), { timeout: 5000 });
    expect(core.argsOf('call_ai_stream')[0]?.userPrompt).toBe('标题：标题');

    emit('ai://delta', '第一段');
    expect(e.getHTML()).toBe('<p>第一段</p>');
    // The last fragments arrive together with the end: nothing may be left behind.
    await streamAnswer(['。\n\n## 小', '标题']);
    await waitFor(() => expect(aiFlow.getState().phase).toBe('idle'));
    expect(e.getHTML()).toBe('<p>第一段。</p><h2>小标题</h2>');
    // The open page keeps the answer through its own autosave; nothing is written behind its back.
    expect(core.argsOf('draft_update')).toHaveLength(0);
  });
});
