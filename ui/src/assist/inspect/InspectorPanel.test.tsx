// The inspector panel over the fake core with a real TipTap editor: what it sends, when it asks,
// what it shows, and marking a place without touching the document.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { RichTextEditor } from '../../editor/RichTextEditor';
import { installFakeCore, type FakeCore } from '../../testing/fakeCore';
import type { Finding, Report } from './inspectApi';
import { InspectorPanel, inspectPauseMs } from './InspectorPanel';

let core: FakeCore;
let editor: Editor | null = null;

const aiTone: Finding = {
  rule: 'ai_tone',
  severity: 'warn',
  message: '出现 3 处典型 AI 套话：总而言之、值得注意的是、赋能',
  fix: '换成具体表达。公众号读者对套话非常敏感',
};
const tooShort: Finding = { rule: 'content_too_short', severity: 'warn', message: '正文约 40 字，偏短', fix: '公众号长文更容易被推荐，可补到 800 字以上' };
const truncated: Finding = { rule: 'truncated', severity: 'block', message: '结尾没有标点，可能没写完', fix: '确认文章是否完整' };

const report = (score: number, findings: Finding[]): Report => ({
  blocking: findings.some((f) => f.severity === 'block'),
  findings,
  score,
  word_count: 40,
});

const body = '<p>总而言之，值得注意的是工具。</p><p>再次强调，总而言之要赋能。</p>';

function Harness({ onChange }: { onChange?: (markup: string) => void }) {
  const [ed, setEd] = useState<Editor | null>(null);
  return (
    <>
      <RichTextEditor
        content={body}
        onChange={onChange}
        onEditor={(e) => {
          editor = e;
          setEd(e);
        }}
      />
      <InspectorPanel editor={ed} title="套话示例标题" />
    </>
  );
}

beforeEach(() => {
  core = installFakeCore();
  editor = null;
});

const markedTexts = () => [...document.querySelectorAll('.lark-prose .insp-mark')].map((m) => m.textContent);

describe('the inspector panel', () => {
  it('inspects the draft at once and shows its score, verdict and findings', async () => {
    core.on('inspect_article', () => report(75, [tooShort, truncated]));
    render(<Harness />);
    await screen.findByText('正文约 40 字，偏短');
    expect(core.argsOf('inspect_article')[0]).toEqual({
      markdown: '# 套话示例标题\n\n总而言之，值得注意的是工具。\n\n再次强调，总而言之要赋能。\n',
    });
    expect(document.querySelector('.insp-score')?.textContent).toBe('75/100');
    expect(screen.getByText('有阻断项：发布前需要处理')).toBeTruthy();
    expect(screen.getByText('结尾没有标点，可能没写完').closest('li')?.textContent).toContain('阻断');
    // A finding about the whole article is not a button; one about a place is.
    expect(screen.getByText('正文约 40 字，偏短').closest('button')).toBeNull();
    expect(screen.getByText('确认文章是否完整').closest('button')).not.toBeNull();
  });

  it('marks every place of a chosen finding without changing the document, and goes on to the next', async () => {
    core.on('inspect_article', () => report(92, [aiTone]));
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    const choice = await screen.findByRole('button', { name: /出现 3 处典型 AI 套话/ });
    const html = editor?.getHTML();

    fireEvent.click(choice);
    expect(markedTexts()).toEqual(['总而言之', '值得注意的是', '总而言之', '赋能']);
    expect(document.querySelector('.insp-mark.is-current')?.textContent).toBe('总而言之');
    expect(choice.getAttribute('aria-pressed')).toBe('true');
    expect(choice.textContent).toContain('1/4');
    fireEvent.click(choice);
    expect(document.querySelector('.insp-mark.is-current')?.textContent).toBe('值得注意的是');
    expect(choice.textContent).toContain('2/4');

    expect(editor?.getHTML()).toBe(html);
    expect(onChange).not.toHaveBeenCalled();
    // Undo has nothing to undo: the marks are not steps of the document.
    expect(editor?.can().undo()).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: '清除标记' }));
    expect(markedTexts()).toEqual([]);
    // Escape in the panel clears them too.
    fireEvent.click(choice);
    expect(markedTexts()).toHaveLength(4);
    fireEvent.keyDown(choice, { key: 'Escape' });
    expect(markedTexts()).toEqual([]);
    expect(choice.getAttribute('aria-pressed')).toBe('false');
  });

  it('asks again only after a pause in typing and drops an answer that a later change overtook', async () => {
    const answers: ((r: Report) => void)[] = [];
    core.on('inspect_article', () => new Promise<Report>((resolve) => answers.push(resolve)));
    render(<Harness />);
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => answers[0]?.(report(60, [tooShort])));
    await screen.findByText('60');

    vi.useFakeTimers();
    try {
      act(() => {
        editor?.commands.insertContent('新');
      });
      // Not while the key is handled, nor before the pause has passed.
      await act(async () => {
        await vi.advanceTimersByTimeAsync(inspectPauseMs - 1);
      });
      expect(core.argsOf('inspect_article')).toHaveLength(1);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(core.argsOf('inspect_article')).toHaveLength(2);
      expect(core.argsOf('inspect_article')[1]?.markdown).toContain('新');

      // Typing goes on before the answer comes: that answer is stale and is dropped.
      act(() => {
        editor?.commands.insertContent('字');
      });
      act(() => answers[1]?.(report(10, [truncated])));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(inspectPauseMs - 1);
      });
      expect(document.querySelector('.insp-score b')?.textContent).toBe('60');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(core.argsOf('inspect_article')).toHaveLength(3);
      act(() => answers[2]?.(report(88, [])));
    } finally {
      vi.useRealTimers();
    }
    await screen.findByText('88');
    expect(screen.queryByText('10')).toBeNull();
    expect(screen.getByText('没有发现问题，这篇可以放心发布。')).toBeTruthy();
  });

  it("shows the core's failure and tries again on request", async () => {
    let fail = true;
    core.on('inspect_article', () => {
      if (fail) throw 'inspect: out of memory';
      return report(100, []);
    });
    render(<Harness />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('体检失败：inspect: out of memory');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await screen.findByText('没有发现问题，这篇可以放心发布。');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
