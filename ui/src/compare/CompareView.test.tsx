// The comparison beside a real TipTap editor: the imported text with its removed words, the added
// words marked in the editor without a change reported, folding, and following the editing.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { RichTextEditor } from '../editor/RichTextEditor';
import { CompareView } from './CompareView';

let editor: Editor | null = null;

function Harness({ original, current, onChange }: { original: string; current: string; onChange?: () => void }) {
  const [ed, setEd] = useState<Editor | null>(null);
  return (
    <CompareView original={original} editor={ed} edits={1}>
      <RichTextEditor
        content={current}
        onChange={onChange}
        onEditor={(e) => {
          editor = e;
          setEd(e);
        }}
      />
    </CompareView>
  );
}

const paragraphs = (texts: string[]) => texts.map((t) => `<p>${t}</p>`).join('');
const imported = Array.from({ length: 9 }, (_, i) => `第${i + 1}段，内容不变。`);
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent);

describe('the comparison', () => {
  it('shows the whole imported text, as plain text or markup, when nothing changed', async () => {
    render(<Harness original={'# 标题\n第一段。\n第二段。'} current="<h1>标题</h1><p>第一段。</p><p>第二段。</p>" />);
    await screen.findByText('与原文一致');
    expect(texts('.cmp-prose h1, .cmp-prose p')).toEqual(['标题', '第一段。', '第二段。']);
    expect(document.querySelector('.cmp-fold')).toBeNull();
  });

  it('strikes removed words, marks added ones in the editor without a change, and folds the rest', async () => {
    const onChange = vi.fn();
    const current = [...imported];
    current[7] = '第8段，内容改了。';
    render(<Harness original={paragraphs(imported)} current={paragraphs(current)} onChange={onChange} />);
    await screen.findByText('删 1 处，增 1 处');
    expect(texts('.cmp-prose del')).toEqual(['不变']);
    expect(texts('.lark-prose .cmp-added')).toEqual(['改了']);
    expect(onChange).not.toHaveBeenCalled();
    expect(editor?.getHTML()).not.toContain('cmp-added');

    const fold = screen.getByRole('button', { name: '⋯ 未改动的 5 段 · 展开' });
    expect(texts('.cmp-prose p')).toEqual(['第6段，内容不变。', '第7段，内容不变。', '第8段，内容不变。', '第9段，内容不变。']);
    fireEvent.click(fold);
    expect(texts('.cmp-prose p')).toHaveLength(9);
  });

  it('follows the editing after a pause', async () => {
    render(<Harness original={paragraphs(['开头。', '结尾。'])} current={paragraphs(['开头。', '结尾。'])} />);
    await screen.findByText('与原文一致');
    act(() => {
      editor?.chain().setTextSelection(4).insertContent('新加').run();
    });
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('删 0 处，增 1 处'));
    expect(texts('.lark-prose .cmp-added')).toEqual(['新加']);
  });
});
