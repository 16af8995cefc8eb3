// The draft and comment commands as the interface calls them.
import { callCommand } from './command';
import type { Comment, Draft, DraftStatus, Revision } from './types';

export const draftApi = {
  /** Every draft when no status is given (null is sent, by the command's contract). */
  list: (status?: DraftStatus | null) => callCommand<Draft[]>('draft_list', { status: status ?? null }),
  get: (id: string) => callCommand<Draft>('draft_get', { id }),
  create: (payload: Record<string, unknown>) => callCommand<Draft>('draft_create', { payload }),
  update: (id: string, patch: Record<string, unknown>) => callCommand<Draft>('draft_update', { id, patch }),
  remove: (id: string) => callCommand<null>('draft_delete', { id }),
  setStatus: (id: string, status: DraftStatus) => callCommand<Draft>('draft_set_status', { id, status }),
  setReview: (id: string, note: string, reason: string) =>
    callCommand<null>('draft_set_review', { id, note, reason }),
  revisions: (id: string) => callCommand<Revision[]>('draft_revisions', { id }),
};

export const commentApi = {
  list: (draftId: string) => callCommand<Comment[]>('comment_list', { draftId }),
  add: (payload: Record<string, unknown>) => callCommand<Comment[]>('comment_add', { payload }),
  resolve: (draftId: string, id: string, resolved: boolean) =>
    callCommand<Comment[]>('comment_resolve', { draftId, id, resolved }),
};
