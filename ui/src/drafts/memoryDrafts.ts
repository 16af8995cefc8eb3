// Test support: the draft commands answered from memory behind the fake core, with the store's
// rules for versions and revisions, so that container and page tests see what the core would do.
import type { FakeCore } from '../testing/fakeCore';
import type { Comment, Draft, Revision } from '../services/types';

export interface MemoryDrafts {
  drafts: Map<string, Draft>;
  revisions: Map<string, Revision[]>;
  /** Makes the next call of `cmd` fail with `error`. */
  failNext(cmd: string, error?: string): void;
  /** Holds the answer of the next call of `cmd` until the returned function is called. */
  hold(cmd: string): () => void;
}

let clock = Date.parse('2026-03-01T08:00:00Z');
const tick = () => new Date((clock += 1000)).toISOString().replace('Z', '+00:00');

export function draftFixture(fields: Partial<Draft> = {}): Draft {
  const t = tick();
  return {
    id: 'd1',
    title: '标题',
    content: '<p>正文</p>',
    originalContent: null,
    importType: null,
    importSource: null,
    template: 'business-depth',
    domainCode: null,
    wordCount: 4,
    status: 'draft',
    version: 1,
    reviewNote: '',
    rejectReason: '',
    spotId: null,
    createdAt: t,
    updatedAt: t,
    ...fields,
  };
}

export function installMemoryDrafts(core: FakeCore, initial: Draft[] = []): MemoryDrafts {
  const drafts = new Map(initial.map((d) => [d.id, { ...d }]));
  const revisions = new Map<string, Revision[]>(
    initial.map((d) => [d.id, [{ version: 1, content: d.content, summary: '初稿', wordCount: d.wordCount, createdAt: d.createdAt }]]),
  );
  const comments = new Map<string, Comment[]>();
  const failures = new Map<string, string>();
  const held = new Map<string, Promise<void>>();
  let nextId = 1;

  const get = (id: string): Draft => {
    const d = drafts.get(id);
    if (!d) throw `get draft ${id}: Query returned no rows`;
    return { ...d };
  };
  const on = (cmd: string, handler: (args: Record<string, unknown>) => unknown) =>
    core.on(cmd, async (args) => {
      const gate = held.get(cmd);
      held.delete(cmd);
      await gate;
      const failure = failures.get(cmd);
      if (failure !== undefined) {
        failures.delete(cmd);
        throw failure;
      }
      return handler(args);
    });

  on('draft_list', ({ status }) =>
    [...drafts.values()]
      .filter((d) => status === null || d.status === status)
      .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt)),
  );
  on('draft_get', ({ id }) => get(String(id)));
  on('draft_revisions', ({ id }) => revisions.get(String(id)) ?? []);
  on('comment_list', ({ draftId }) => comments.get(String(draftId)) ?? []);
  on('draft_create', ({ payload }) => {
    const p = payload as Partial<Draft>;
    const d = draftFixture({ ...p, id: `new-${nextId++}`, status: 'draft', version: 1 });
    drafts.set(d.id, d);
    revisions.set(d.id, [{ version: 1, content: d.content, summary: '初稿', wordCount: d.wordCount, createdAt: d.createdAt }]);
    return { ...d };
  });
  on('draft_update', ({ id, patch }) => {
    const d = get(String(id));
    const p = patch as { title?: string; content?: string; wordCount?: number };
    if (p.title !== undefined) d.title = p.title;
    if (p.content !== undefined) {
      const changed = p.content !== d.content;
      d.content = p.content;
      d.wordCount = p.wordCount ?? 0;
      d.version += 1;
      if (changed) {
        revisions.get(d.id)!.push({ version: d.version, content: d.content, summary: '', wordCount: d.wordCount, createdAt: tick() });
      }
    }
    d.updatedAt = tick();
    drafts.set(d.id, d);
    return { ...d };
  });
  on('draft_delete', ({ id }) => {
    drafts.delete(String(id));
    return null;
  });
  on('draft_set_status', ({ id, status }) => {
    const d = get(String(id));
    d.status = status as Draft['status'];
    d.updatedAt = tick();
    drafts.set(d.id, d);
    return { ...d };
  });
  on('draft_set_review', ({ id, note, reason }) => {
    const d = drafts.get(String(id));
    if (d) drafts.set(d.id, { ...d, reviewNote: String(note), rejectReason: String(reason), updatedAt: tick() });
    return null;
  });

  return {
    drafts,
    revisions,
    failNext: (cmd, error = 'disk I/O error') => void failures.set(cmd, error),
    hold: (cmd) => {
      let release: () => void = () => {};
      held.set(cmd, new Promise<void>((resolve) => (release = resolve)));
      return release;
    },
  };
}
