// The draft page's save timing: the body and the review note are saved 800 ms after the last
// change, the title at once, everything pending at once when the page is left or the window
// unloads. A save that fails goes back to pending (unless a newer change took its place) and is
// sent again after a while, so nothing typed is lost while the author keeps the draft open.
import { draftStore } from '../drafts/draftStore';

export const autosaveDelayMs = 800;
/** How long after a failed save it is sent again; a new change sends it sooner. */
export const retryDelayMs = 3000;

interface Pending {
  content?: { markup: string; words: number };
  title?: string;
  note?: string;
}

export class DraftAutosave {
  private pending: Pending = {};
  private timer: ReturnType<typeof setTimeout> | null = null;

  /** `onNoteSaved` hears whether the latest review-note save succeeded. */
  constructor(
    private readonly id: string,
    private readonly onNoteSaved: (ok: boolean) => void = () => {},
  ) {}

  /** A change of the body: saved once the author has paused for `autosaveDelayMs`. */
  change(markup: string, words: number): void {
    this.pending.content = { markup, words };
    this.schedule(autosaveDelayMs);
  }

  /** A change of the review note: saved like the body. */
  note(text: string): void {
    this.pending.note = text;
    this.schedule(autosaveDelayMs);
  }

  /** A change of the title: saved at once. */
  title(text: string): void {
    this.pending.title = text;
    this.sendTitle();
  }

  /** Sends everything pending now (leaving the page, unloading, a workflow move). */
  flush(): void {
    this.clearTimer();
    this.sendTitle();
    this.sendContent();
    this.sendNote();
  }

  private isOpen(): boolean {
    // Never write into another draft: after the author left, the container may hold the next one.
    return draftStore.getState().current?.id === this.id;
  }

  private schedule(delay: number): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, delay);
  }

  private retryLater(): void {
    if (!this.timer) this.schedule(retryDelayMs);
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private sendTitle(): void {
    const title = this.pending.title;
    if (title === undefined || !this.isOpen()) return;
    delete this.pending.title;
    void draftStore
      .getState()
      .save({ title })
      .then((ok) => {
        if (ok || this.pending.title !== undefined) return;
        this.pending.title = title;
        this.retryLater();
      });
  }

  private sendContent(): void {
    const content = this.pending.content;
    if (!content || !this.isOpen()) return;
    delete this.pending.content;
    void draftStore
      .getState()
      .save({ content: content.markup, wordCount: content.words })
      .then((ok) => {
        if (ok || this.pending.content) return;
        this.pending.content = content;
        this.retryLater();
      });
  }

  private sendNote(): void {
    const note = this.pending.note;
    if (note === undefined || !this.isOpen()) return;
    delete this.pending.note;
    const store = draftStore.getState();
    // The stored reason for sending back stays as it is.
    const reason = store.current?.rejectReason ?? '';
    store.setReview(this.id, note, reason).then(
      () => this.onNoteSaved(true),
      () => {
        this.onNoteSaved(false);
        if (this.pending.note !== undefined) return;
        this.pending.note = note;
        this.retryLater();
      },
    );
  }
}
