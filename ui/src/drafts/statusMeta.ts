// The draft statuses in workflow order, their labels, and the tabs of the drafts page.
import type { DraftStatus } from '../services/types';

export type { DraftStatus };

export interface StatusInfo {
  label: string;
  /** The one status from which a draft may be published. */
  canPublish: boolean;
}

export const statusMeta: Record<DraftStatus, StatusInfo> = {
  draft: { label: '编辑中', canPublish: false },
  in_review: { label: '待审稿', canPublish: false },
  approved: { label: '已通过', canPublish: false },
  finalized: { label: '已定稿', canPublish: true },
  pushed: { label: '已推送', canPublish: false },
};

export const statusOrder = Object.keys(statusMeta) as DraftStatus[];

export type DraftTabKey = 'all' | DraftStatus;

export const draftTabs: ReadonlyArray<{ key: DraftTabKey; label: string }> = [
  { key: 'all', label: '全部' },
  ...statusOrder.map((key) => ({ key, label: statusMeta[key].label })),
];

/** The label of a status; a status the interface does not know is shown as it is stored. */
export function statusLabel(status: string): string {
  return (statusMeta as Record<string, StatusInfo | undefined>)[status]?.label ?? status;
}

export function isLocked(status: string): boolean {
  return status === 'finalized' || status === 'pushed';
}
