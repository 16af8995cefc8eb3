// "一键写稿": an AI call writes a first draft from a title (and a summary when there is one) into a
// draft. While that draft's page is open the answer streams into its editor and the page's
// autosave keeps it; when the page is not open at the end (the author went elsewhere), the
// answer is saved into the draft here, so nothing written is lost.
import { draftStore } from '../../drafts/draftStore';
import { estimateWords } from '../../editor/estimateWords';
import { draftApi } from '../../services/drafts';
import { errorText } from '../../services/errors';
import type { Draft, Spot } from '../../services/types';
import { createSpotDraft } from '../../topics/topicActions';
import { topicStore } from '../../topics/topicStore';
import { writePrompt } from './aiActions';
import { answerMarkup, answerPlainText } from './answerContent';
import { aiFlow } from './aiFlow';

export const writeTarget = (draftId: string) => `write:${draftId}`;

// Drafts whose page is open and takes the answer into its editor.
const boundEditors = new Map<string, number>();

/** The draft page of `draftId` takes the streamed answer; call the returned function on leaving. */
export function bindWriter(draftId: string): () => void {
  boundEditors.set(draftId, (boundEditors.get(draftId) ?? 0) + 1);
  return () => {
    const n = (boundEditors.get(draftId) ?? 1) - 1;
    if (n > 0) boundEditors.set(draftId, n);
    else boundEditors.delete(draftId);
  };
}

/**
 * Writes into the draft. Resolves false at once when another AI call is running. After the call:
 * the answer is saved here if the draft's page is no longer open; a finished or stopped write
 * leaves the flow idle, a failure stays for the page to show.
 */
export async function writeInto(draftId: string, title: string, summary: string): Promise<boolean> {
  const flow = aiFlow.getState();
  if (flow.busy) return false;
  const target = writeTarget(draftId);
  const started = flow.start({ action: 'write', input: writePrompt(title, summary), target });
  const ok = await started;
  if (!ok) return false;
  const { answer, phase, target: now } = aiFlow.getState();
  if (now !== target) return true;
  if (answer.trim() !== '' && !boundEditors.has(draftId)) {
    try {
      await draftApi.update(draftId, { content: answerMarkup(answer), wordCount: estimateWords(answerPlainText(answer)) });
    } catch (failure) {
      console.error('保存 AI 初稿失败', errorText(failure));
    }
  }
  if (phase === 'ready' || phase === 'stopped') aiFlow.getState().clear();
  return true;
}

/** The summary of the spot a draft came from, when the spot pool has it in this run. */
export function spotSummary(spotId: string | null): string {
  if (!spotId) return '';
  return topicStore.getState().spots.find((s) => s.id === spotId)?.summary ?? '';
}

/**
 * "一键写稿" on a spot card: a new draft from the spot (as "写成草稿" makes it), the page opened on
 * it, and the AI writing into it. A failure to create shows the same alert as "写成草稿".
 */
export async function writeFromSpot(spot: Spot, go: (address: string) => void | Promise<void>): Promise<void> {
  if (aiFlow.getState().busy) return;
  const draftId = await createSpotDraft(spot);
  if (draftId === null) return;
  void writeInto(draftId, spot.title, spot.summary);
  await go('/drafts/' + draftId);
}

/**
 * "一键写稿" on the draft page: an empty draft is written into where it stands; a draft with text
 * keeps it untouched, and a new draft with the same title takes the answer.
 */
export async function writeFromDraft(
  draft: Draft,
  title: string,
  isEmpty: boolean,
  go: (address: string) => void | Promise<void>,
): Promise<void> {
  if (aiFlow.getState().busy) return;
  const summary = spotSummary(draft.spotId);
  if (isEmpty) {
    void writeInto(draft.id, title, summary);
    return;
  }
  let created: Draft;
  try {
    created = await draftStore.getState().create({
      title,
      content: '',
      importType: 'ai',
      domainCode: draft.domainCode ?? undefined,
      spotId: draft.spotId ?? undefined,
    });
  } catch (failure) {
    window.alert('创建草稿失败：' + errorText(failure));
    return;
  }
  void writeInto(created.id, title, summary);
  await go('/drafts/' + created.id);
}
