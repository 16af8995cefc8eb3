// The imported text beside the editor, word by word: what was removed from the imported text is
// struck through on the left, what was added is marked in the editor on the right (drawn over
// the text, never written into it), with the count of both. Unchanged stretches far from any
// change fold into a line that opens on request. The comparison follows the editing after each
// short pause.
import type { Editor } from '@tiptap/react';
import type { Node as ProseNode } from '@tiptap/pm/model';
import { memo, useEffect, useMemo, useState, type ReactNode } from 'react';

import { attachPlaceMarks } from '../assist/inspect/placeMarks';
import { textBlocks, type TextBlock } from '../assist/inspect/textBlocks';
import { markTime } from '../assist/inspect/timing';
import { articleDoc } from './articleDoc';
import { foldPlan } from './folds';
import { diffBlocks, type BlockChanges, type Span } from './wordDiff';
import './compare.css';

/** How long editing rests before the comparison is brought up to date. */
export const comparePauseMs = 300;

interface Compared {
  changes: BlockChanges;
  current: TextBlock[];
}

function compare(original: TextBlock[], doc: ProseNode): Compared {
  const current = textBlocks(doc);
  const changes = diffBlocks(
    original.map((b) => b.text),
    current.map((b) => b.text),
  );
  return { changes, current };
}

function Marked({ text, spans }: { text: string; spans: Span[] }) {
  if (spans.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = 0;
  spans.forEach((s, i) => {
    if (s.start > at) parts.push(text.slice(at, s.start));
    parts.push(
      <del key={i} className="cmp-removed">
        {text.slice(s.start, s.end)}
      </del>,
    );
    at = s.end;
  });
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

const sameSpans = (a: Span[], b: Span[]) => a.length === b.length && a.every((s, i) => s.start === b[i]?.start && s.end === b[i]?.end);

// Each comparison makes new span lists; a block whose marks stay the same is not drawn again.
const OriginalBlock = memo(
  function OriginalBlock({ block, spans }: { block: TextBlock; spans: Span[] }) {
    const text = <Marked text={block.text} spans={spans} />;
    if (block.kind === 'heading') {
      if (block.level === 1) return <h1>{text}</h1>;
      if (block.level === 2) return <h2>{text}</h2>;
      return <h3>{text}</h3>;
    }
    if (block.kind === 'code') return <pre className="code-block">{text}</pre>;
    let marker = '';
    if (block.list && block.itemStart) marker = block.list === 'bullet' ? '•' : `${block.itemNumber}.`;
    const className = [block.list ? 'cmp-item' : '', block.quote ? 'cmp-quote' : ''].filter(Boolean).join(' ') || undefined;
    return (
      <p className={className} data-marker={marker || undefined}>
        {text}
      </p>
    );
  },
  (a, b) => a.block === b.block && sameSpans(a.spans, b.spans),
);

export interface CompareViewProps {
  /** The imported text, as stored (plain text or markup). */
  original: string;
  /** The editor of the current text, once it exists. */
  editor: Editor | null;
  /** How many times the draft was saved since the import. */
  edits: number;
  /** The editor itself, shown on the right. */
  children: ReactNode;
}

export function CompareView({ original, editor, edits, children }: CompareViewProps) {
  const originalBlocks = useMemo(() => textBlocks(articleDoc(original)), [original]);
  const [compared, setCompared] = useState<Compared | null>(null);
  const [opened, setOpened] = useState<ReadonlySet<number>>(new Set());

  useEffect(() => {
    if (!editor) return;
    const marks = attachPlaceMarks(editor, 'compareAdded');
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = () => {
      timer = undefined;
      markTime('compare:start');
      const next = compare(originalBlocks, editor.state.doc);
      markTime('compare:diffed');
      const places = next.current.flatMap((block, i) =>
        (next.changes.added[i] ?? []).map((s) => ({ from: block.from + s.start, to: block.from + s.end, className: 'cmp-added' })),
      );
      marks.set(places);
      markTime('compare:marked');
      setCompared(next);
    };
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(run, comparePauseMs);
    };
    editor.on('update', later);
    run();
    return () => {
      editor.off('update', later);
      clearTimeout(timer);
      marks.detach();
    };
  }, [editor, originalBlocks]);

  useEffect(() => {
    if (compared) markTime('compare:drawn');
  }, [compared]);

  const changes = compared?.changes;
  const anyChange = !!changes && changes.touched.some(Boolean);
  const plan = useMemo(
    () => (changes && anyChange ? foldPlan(changes.touched) : originalBlocks.map((_, index) => ({ kind: 'block' as const, index }))),
    [changes, anyChange, originalBlocks],
  );

  const open = (from: number) => setOpened((s) => new Set(s).add(from));

  return (
    <div className="draft-compare">
      <section className="draft-col" aria-label="原文">
        <div className="draft-col-head">
          <b>原文</b>
          <span>AI 改写前的导入内容</span>
          <span className="cmp-summary" role="status">
            {!changes ? '比较中…' : anyChange ? `删 ${changes.removals} 处，增 ${changes.additions} 处` : '与原文一致'}
          </span>
        </div>
        <div className="rte cmp-original">
          <div className="rte-scroll">
            <div className="lark-prose cmp-prose" contentEditable={false}>
              {plan.map((item) => {
                if (item.kind === 'block' || opened.has(item.from)) {
                  const indices = item.kind === 'block' ? [item.index] : range(item.from, item.to);
                  return indices.map((i) => {
                    const block = originalBlocks[i];
                    return block ? <OriginalBlock key={i} block={block} spans={changes?.removed[i] ?? []} /> : null;
                  });
                }
                return (
                  <button key={`fold-${item.from}`} type="button" className="cmp-fold" onClick={() => open(item.from)}>
                    ⋯ 未改动的 {item.to - item.from} 段 · 展开
                  </button>
                );
              })}
            </div>
          </div>
        </div>
      </section>
      <section className="draft-col" aria-label="当前">
        <div className="draft-col-head">
          <b>当前</b>
          <span>已修改 {edits} 次</span>
        </div>
        {children}
      </section>
    </div>
  );
}

function range(from: number, to: number): number[] {
  return Array.from({ length: to - from }, (_, k) => from + k);
}
