// The editor's document model, change callback, outside content and toolbar, in jsdom with real
// TipTap.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { Editor } from '@tiptap/react';

import { promptLink } from './linkPrompt';
import { articleExtensions, RichTextEditor } from './RichTextEditor';

function prose(container: HTMLElement): HTMLElement {
  return container.querySelector('.lark-prose')!;
}

describe('document model', () => {
  it('keeps headings 1 to 3 only, marks code blocks, and writes every link the same safe way', () => {
    const { container } = render(
      <RichTextEditor
        content={[
          '<h1>一</h1><h3>三</h3><h4>四级成段落</h4>',
          '<pre><code>x = 1</code></pre>',
          '<p><a href="https://a.example" rel="nofollow" target="_self">好链接</a>',
          '<a href="javascript:alert(1)">坏链接</a>',
          '<a href="mailto:me@a.example">邮件</a><u>无下划线</u></p>',
        ].join('')}
      />,
    );
    const el = prose(container);
    expect([...el.querySelectorAll('h1,h2,h3,h4')].map((h) => h.tagName)).toEqual(['H1', 'H3']);
    expect(el.querySelector('p')?.textContent).toBe('四级成段落');
    expect(el.querySelector('pre')?.className).toBe('code-block');
    const links = [...el.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]);
    expect(links).toEqual([
      ['好链接', 'https://a.example', '_blank', 'noopener noreferrer'],
      ['邮件', 'mailto:me@a.example', '_blank', 'noopener noreferrer'],
    ]);
    expect(el.querySelector('u')).toBeNull();
    expect(el.getAttribute('spellcheck')).toBe('false');
  });

  it('reads plain imported text as one paragraph per line', () => {
    const { container } = render(<RichTextEditor content={'第一段\n\n第二段'} />);
    expect([...prose(container).querySelectorAll('p')].map((p) => p.textContent)).toEqual(['第一段', '第二段']);
  });
});

describe('changes', () => {
  it('reports each change with the whole markup and its estimate, but not content replaced from outside', async () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<RichTextEditor content="<p>你好</p>" onChange={onChange} />);
    rerender(<RichTextEditor content="<p>外面换的</p>" onChange={onChange} />);
    await waitFor(() => expect(prose(container).textContent).toBe('外面换的'));
    expect(onChange).not.toHaveBeenCalled();

    act(() => {
      fireEvent.mouseDown(screen.getByRole('button', { name: '大标题' }), { button: 0 });
    });
    expect(onChange).toHaveBeenLastCalledWith('<h1>外面换的</h1>', 6);
    expect(screen.getByRole('button', { name: '大标题' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('switches to read-only at once: no editing, every toolbar button disabled', () => {
    const { container, rerender } = render(<RichTextEditor content="<p>锁</p>" />);
    rerender(<RichTextEditor content="<p>锁</p>" editable={false} />);
    expect(prose(container).getAttribute('contenteditable')).toBe('false');
    const buttons = screen.getAllByRole('button');
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe('toolbar', () => {
  it('has fourteen named buttons in four groups; undo and redo only when there is something to undo or redo', () => {
    const { container } = render(<RichTextEditor content="<p>文</p>" />);
    const toolbar = screen.getByRole('toolbar');
    const groups: string[][] = [[]];
    for (const child of toolbar.children) {
      if (child.classList.contains('rte-sep')) groups.push([]);
      else groups.at(-1)!.push(child.getAttribute('aria-label')!);
    }
    expect(groups).toEqual([
      ['大标题', '小标题', '小节标题'],
      ['加粗', '斜体', '删除线', '行内代码'],
      ['无序列表', '有序列表', '引用', '分隔线', '链接'],
      ['撤销', '重做'],
    ]);
    const undo = () => screen.getByRole<HTMLButtonElement>("button", { name: "撤销" });
    const redo = () => screen.getByRole<HTMLButtonElement>("button", { name: "重做" });
    expect([undo().disabled, redo().disabled]).toEqual([true, true]);
    act(() => {
      fireEvent.mouseDown(screen.getByRole('button', { name: '分隔线' }), { button: 0 });
    });
    expect(prose(container).querySelector('hr')).not.toBeNull();
    expect(undo().disabled).toBe(false);
    act(() => {
      fireEvent.mouseDown(undo(), { button: 0 });
    });
    expect(prose(container).querySelector('hr')).toBeNull();
    expect(redo().disabled).toBe(false);
  });

  it('turns a typed web address into a link once a space follows it', () => {
    const editor = new Editor({ extensions: articleExtensions, content: '<p>见</p>' });
    editor.commands.setTextSelection(2);
    for (const ch of ' https://a.example/x ') editor.commands.insertContent(ch);
    const a = editor.view.dom.querySelector('a');
    expect([a?.textContent, a?.getAttribute('href'), a?.rel]).toEqual(['https://a.example/x', 'https://a.example/x', 'noopener noreferrer']);
    editor.destroy();
  });

  it('sets, refuses and removes a link through the prompt, widening to the whole linked text', () => {
    const editor = new Editor({ extensions: articleExtensions, content: '<p><a href="https://old.example">旧址</a>后文</p>' });
    editor.commands.setTextSelection(2);
    const answers: (string | null)[] = ['https://new.example', 'javascript:alert(1)', null, ''];
    const asked: string[][] = [];
    const ask = (message: string, value: string) => {
      asked.push([message, value]);
      return answers.shift() ?? null;
    };
    const links = () => [...editor.view.dom.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);
    promptLink(editor, ask);
    expect(links()).toEqual([['旧址', 'https://new.example']]);
    promptLink(editor, ask);
    promptLink(editor, ask);
    expect(links()).toEqual([['旧址', 'https://new.example']]);
    promptLink(editor, ask);
    expect(links()).toEqual([]);
    expect(asked).toEqual([
      ['链接地址', 'https://old.example'],
      ['链接地址', 'https://new.example'],
      ['链接地址', 'https://new.example'],
      ['链接地址', 'https://new.example'],
    ]);
    // Without a link at the cursor the prompt offers a fresh address.
    promptLink(editor, ask);
    expect(asked.at(-1)).toEqual(['链接地址', 'https://']);
    editor.destroy();
  });
});
