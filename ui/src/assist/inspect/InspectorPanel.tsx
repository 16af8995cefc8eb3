// The live inspector beside the editor: the draft is inspected after each pause in typing (never
// while a key is handled), the score, the blocking verdict and each finding with its fix are
// shown, and choosing a finding about a place marks that place in the editor and scrolls to it;
// choosing it again goes on to the next one. An answer that arrives after a newer change is
// dropped: the next pause asks again.
import type { Editor } from '@tiptap/react';
import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText } from '../../services/errors';
import { findingPlaces, placeRules, type Place } from './findingPlaces';
import { inspectArticle, type Finding, type Report, type Severity } from './inspectApi';
import { inspectorText } from './inspectorText';
import { attachPlaceMarks, type PlaceMarks } from './placeMarks';
import { textBlocks } from './textBlocks';
import { markTime } from './timing';
import './inspector.css';

/** How long typing rests before the draft is inspected again. */
export const inspectPauseMs = 500;

const severityLabel: Record<Severity, string> = { info: '提示', warn: '建议', block: '阻断' };

type PanelState =
  | { status: 'loading' }
  | { status: 'ready'; report: Report }
  | { status: 'error'; message: string; report?: Report };

interface Chosen {
  rule: string;
  index: number;
  count: number;
}

const place = (c: Chosen) => (c.count > 1 ? `${c.index + 1}/${c.count} · 下一处` : `${c.index + 1}/${c.count}`);

function placesNow(editor: Editor, title: string, rule: string): Place[] {
  return findingPlaces(rule, inspectorText(title, textBlocks(editor.state.doc)));
}

function scrollToMark(editor: Editor): void {
  const mark = editor.view.dom.querySelector('.insp-mark.is-current');
  const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? true;
  mark?.scrollIntoView?.({ block: 'center', behavior: still ? 'auto' : 'smooth' });
}

export function InspectorPanel({ editor, title }: { editor: Editor | null; title: string }) {
  const [state, setState] = useState<PanelState>({ status: 'loading' });
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [inspected, setInspected] = useState(0);
  const titleRef = useRef(title);
  const marks = useRef<PlaceMarks | null>(null);
  const control = useRef({ schedule: () => {}, now: () => {} });
  const chosenRef = useRef<Chosen | null>(null);
  const afterReport = useRef<(report: Report) => void>(() => {});

  useEffect(() => {
    if (!editor) return;
    marks.current = attachPlaceMarks(editor, 'inspectorPlaces');
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Raised by every change and every inspection: an answer counts only if nothing came after.
    let generation = 0;

    const run = () => {
      timer = undefined;
      const mine = ++generation;
      markTime('inspect:start');
      const { markdown } = inspectorText(titleRef.current, textBlocks(editor.state.doc));
      markTime('inspect:sent');
      inspectArticle(markdown).then(
        (report) => {
          if (mine !== generation) return;
          markTime('inspect:answered');
          setState({ status: 'ready', report });
          setInspected((n) => n + 1);
          afterReport.current(report);
        },
        (failure: unknown) => {
          if (mine !== generation) return;
          setState((s) => ({ status: 'error', message: errorText(failure), report: s.status === 'loading' ? undefined : s.report }));
          setInspected((n) => n + 1);
        },
      );
    };
    const schedule = () => {
      generation++;
      clearTimeout(timer);
      timer = setTimeout(run, inspectPauseMs);
    };
    const now = () => {
      clearTimeout(timer);
      run();
    };
    control.current = { schedule, now };
    editor.on('update', schedule);
    run();
    return () => {
      editor.off('update', schedule);
      clearTimeout(timer);
      generation++;
      control.current = { schedule: () => {}, now: () => {} };
      marks.current?.detach();
      marks.current = null;
    };
  }, [editor]);

  // A new title is a change of the article too.
  useEffect(() => {
    if (titleRef.current === title) return;
    titleRef.current = title;
    control.current.schedule();
  }, [title]);

  const show = useCallback(
    (rule: string, index: number, scroll: boolean): Chosen | null => {
      if (!editor || !marks.current) return null;
      const places = placesNow(editor, titleRef.current, rule);
      if (places.length === 0) {
        marks.current.clear();
        return null;
      }
      const at = index % places.length;
      marks.current.set(places.map((p, i) => ({ ...p, className: i === at ? 'insp-mark is-current' : 'insp-mark' })));
      if (scroll) scrollToMark(editor);
      return { rule, index: at, count: places.length };
    },
    [editor],
  );

  const report = state.status === 'loading' ? undefined : state.report;

  // The drawn report, for the benchmark: how long from the pause to the panel.
  useEffect(() => {
    if (inspected) markTime('inspect:drawn');
  }, [inspected]);

  const pick = useCallback((next: Chosen | null) => {
    chosenRef.current = next;
    setChosen(next);
  }, []);

  // After each inspection the marks follow the text: a place that was fixed loses its mark.
  useEffect(() => {
    afterReport.current = (report) => {
      const was = chosenRef.current;
      if (!was) return;
      const still = report.findings.some((f) => f.rule === was.rule);
      const next = still ? show(was.rule, was.index, false) : null;
      if (!next) marks.current?.clear();
      pick(next);
    };
  }, [show, pick]);

  const choose = (finding: Finding) => {
    const index = chosen?.rule === finding.rule ? chosen.index + 1 : 0;
    pick(show(finding.rule, index, true));
  };

  const unmark = () => {
    marks.current?.clear();
    pick(null);
  };

  return (
    <aside
      className="insp"
      aria-label="文章体检"
      data-inspected={inspected}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && chosenRef.current) {
          e.stopPropagation();
          unmark();
        }
      }}
    >
      <header className="insp-head">
        <b>文章体检</b>
        {report && (
          <span className={`insp-score ${report.score >= 85 ? 'is-good' : report.score >= 60 ? 'is-fair' : 'is-poor'}`}>
            <b>{report.score}</b>
            <small>/100</small>
          </span>
        )}
      </header>
      {report && (
        <p className={report.blocking ? 'insp-verdict is-blocking' : 'insp-verdict'}>
          {report.blocking ? '有阻断项：发布前需要处理' : '没有阻断项'}
        </p>
      )}

      {state.status === 'error' && (
        <div className="insp-error" role="alert">
          <span>体检失败：{state.message}</span>
          <button type="button" className="draft-btn draft-btn-small" onClick={() => control.current.now()}>
            重试
          </button>
        </div>
      )}

      {state.status === 'loading' && (
        <ul className="insp-list" aria-busy="true" aria-label="体检中">
          {[0, 1, 2].map((i) => (
            <li key={i} className="insp-item insp-skeleton" />
          ))}
        </ul>
      )}

      {report && report.findings.length === 0 && <p className="insp-empty">没有发现问题，这篇可以放心发布。</p>}

      {report && report.findings.length > 0 && (
        <ul className="insp-list" aria-label="体检结果">
          {report.findings.map((f) => {
            const locatable = placeRules.has(f.rule) && !!editor;
            const on = chosen?.rule === f.rule;
            const body = (
              <>
                <span className="insp-line">
                  <span className={`insp-sev sev-${f.severity}`}>{severityLabel[f.severity]}</span>
                  <span className="insp-msg">{f.message}</span>
                </span>
                <span className="insp-fix">{f.fix}</span>
                {locatable && <span className="insp-go">{on && chosen ? place(chosen) : '定位'}</span>}
              </>
            );
            return (
              <li key={f.rule} className={`insp-item sev-${f.severity}`}>
                {locatable ? (
                  <button type="button" className={on ? 'insp-find is-on' : 'insp-find'} aria-pressed={on} onClick={() => choose(f)}>
                    {body}
                  </button>
                ) : (
                  <div className="insp-find">{body}</div>
                )}
              </li>
            );
          })}
        </ul>
      )}

      {chosen && (
        <button type="button" className="insp-unmark" onClick={unmark}>
          清除标记
        </button>
      )}
    </aside>
  );
}
