// The draft state container: the list of drafts, the open draft with its revisions and comments,
// and the save bookkeeping. One instance for the whole interface; it outlives page changes.
import { createStore } from 'zustand/vanilla';

import { commentApi, draftApi } from '../services/drafts';
import { errorText } from '../services/errors';
import type { Comment, Draft, DraftStatus, Revision } from '../services/types';

/** Changed fields of the open draft: `title`, or `content` with `wordCount`. */
export interface DraftPatch {
  title?: string;
  content?: string;
  wordCount?: number;
  summary?: string;
}

export interface DraftData {
  items: Draft[];
  current: Draft | null;
  revisions: Revision[];
  comments: Comment[];
  loading: boolean;
  saving: boolean;
  /** The content known to be stored for `current`. */
  lastSavedContent: string;
  /** The failure text of the latest save, until a save succeeds again; empty when none. */
  saveError: string;
}

export interface DraftState extends DraftData {
  load(status?: DraftStatus | null): Promise<void>;
  open(id: string): Promise<void>;
  close(): void;
  create(payload: Record<string, unknown>): Promise<Draft>;
  /**
   * Writes changed fields of the open draft. Resolves true when the patch is stored or needed no
   * call, false when the call failed (the failure is kept in `saveError`; the content stays
   * unsaved, so the next save of it is sent again).
   */
  save(patch: DraftPatch): Promise<boolean>;
  remove(id: string): Promise<void>;
  setStatus(id: string, status: DraftStatus): Promise<void>;
  /** Stores the review note and the reason for sending back; rejects when the call fails. */
  setReview(id: string, note: string, reason: string): Promise<void>;
  loadRevisions(id: string): Promise<void>;
  addComment(payload: Record<string, unknown>): Promise<void>;
  resolveComment(commentId: string, resolved: boolean): Promise<void>;
}

export const initialDraftState: DraftData = {
  items: [],
  current: null,
  revisions: [],
  comments: [],
  loading: false,
  saving: false,
  lastSavedContent: '',
  saveError: '',
};

// Loads and opens that were overtaken by a later one must not apply their answer: a slow list of
// the previous tab, or the previous draft answering after the next one was opened.
let loadSeq = 0;
let openSeq = 0;
// Saves in flight, so that `saving` stays on until the last one has answered.
let savesInFlight = 0;

export const draftStore = createStore<DraftState>()((set, get) => ({
  ...initialDraftState,

  async load(status) {
    const seq = ++loadSeq;
    set({ loading: true });
    let items: Draft[] = [];
    try {
      items = await draftApi.list(status ?? null);
    } catch {
      items = [];
    }
    if (seq === loadSeq) set({ items, loading: false });
  },

  async open(id) {
    const seq = ++openSeq;
    set({ loading: true });
    try {
      const [draft, revisions, comments] = await Promise.all([
        draftApi.get(id),
        draftApi.revisions(id),
        commentApi.list(id),
      ]);
      if (seq !== openSeq) return;
      set({ current: draft, revisions, comments, lastSavedContent: draft.content, saveError: '', loading: false });
    } catch {
      if (seq !== openSeq) return;
      set({ current: null, loading: false });
    }
  },

  close() {
    openSeq++;
    set({ current: null, revisions: [], comments: [], lastSavedContent: '', saveError: '' });
  },

  async create(payload) {
    const draft = await draftApi.create(payload);
    await get().load(null);
    return draft;
  },

  async save(patch) {
    const { current, lastSavedContent } = get();
    if (!current) return true;
    if (patch.content !== undefined && patch.content === lastSavedContent) return true;
    const id = current.id;
    savesInFlight++;
    set({ saving: true });
    try {
      const saved = await draftApi.update(id, { ...patch });
      savesInFlight--;
      set((s) => {
        // The open draft may have changed while the save ran (the author left for another one).
        if (s.current?.id !== id) {
          return { saving: savesInFlight > 0, items: mergeItem(s.items, saved) };
        }
        // A body that differs from the stored one is kept as a revision by the core; the list
        // takes the same record rather than reading every snapshot of a long article again.
        const revised = patch.content !== undefined && patch.content !== s.current.content;
        return {
          current: saved,
          revisions: revised
            ? [...s.revisions, { version: saved.version, content: saved.content, summary: patch.summary ?? '', wordCount: saved.wordCount, createdAt: saved.updatedAt }]
            : s.revisions,
          lastSavedContent: patch.content ?? s.lastSavedContent,
          saveError: '',
          saving: savesInFlight > 0,
          items: mergeItem(s.items, saved),
        };
      });
      return true;
    } catch (failure) {
      savesInFlight--;
      set((s) => ({
        saving: savesInFlight > 0,
        saveError: s.current?.id === id ? errorText(failure) || '保存失败' : s.saveError,
      }));
      return false;
    }
  },

  async remove(id) {
    try {
      await draftApi.remove(id);
    } catch {
      return;
    }
    set((s) => ({ items: s.items.filter((d) => d.id !== id) }));
  },

  async setStatus(id, status) {
    let moved: Draft;
    try {
      moved = await draftApi.setStatus(id, status);
    } catch {
      return;
    }
    set((s) => ({
      current: s.current?.id === moved.id ? moved : s.current,
      items: s.items.map((d) => (d.id === moved.id ? { ...d, status: moved.status } : d)),
    }));
  },

  async setReview(id, note, reason) {
    await draftApi.setReview(id, note, reason);
    set((s) =>
      s.current?.id === id ? { current: { ...s.current, reviewNote: note, rejectReason: reason } } : {},
    );
  },

  async loadRevisions(id) {
    const seq = openSeq;
    try {
      const revisions = await draftApi.revisions(id);
      if (seq === openSeq) set({ revisions });
    } catch {
      // The list shown stays as it was.
    }
  },

  async addComment(payload) {
    const comments = await commentApi.add(payload);
    set({ comments });
  },

  async resolveComment(commentId, resolved) {
    const current = get().current;
    if (!current) return;
    const comments = await commentApi.resolve(current.id, commentId, resolved);
    set({ comments });
  },
}));

/** The list entry of a saved draft takes the fields a row shows from the stored draft. */
function mergeItem(items: Draft[], saved: Draft): Draft[] {
  return items.map((d) =>
    d.id === saved.id
      ? { ...d, title: saved.title, wordCount: saved.wordCount, status: saved.status, updatedAt: saved.updatedAt }
      : d,
  );
}
