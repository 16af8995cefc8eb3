// The publishing commands and records as the publish page uses them.
import { callCommand } from '../services/command';
import type { Draft } from '../services/types';

export interface Channel {
  id: string;
  name: string;
  appId: string;
  isDefault: boolean;
}

export interface CheckProblem {
  field: string;
  message: string;
}

export interface CheckResult {
  digest: string;
  problems: CheckProblem[];
}

/** One push as the cloud keeps it. */
export interface PushRecord {
  id: string;
  title: string;
  channel: string;
  draftId: string | null;
  pushedAt: string;
}

export interface PushResult {
  draft: Draft;
  mediaId: string;
  record: PushRecord | null;
  uploadedImages: number;
  warnings: string[];
}

/** A "publish://progress" event. */
export interface PushProgress {
  draftId: string;
  step: string;
  label: string;
  done?: number;
  total?: number;
}

export interface ArticleFields {
  title: string;
  author?: string;
  digest?: string;
  content: string;
  cover?: string;
}

export const PROGRESS_EVENT = 'publish://progress';

export const publishApi = {
  channels: () => callCommand<Channel[]>('channel_list'),
  addChannel: (name: string, appId: string, isDefault: boolean) =>
    callCommand<Channel[]>('channel_add', { name, appId, isDefault }),
  storeSecret: (appId: string, appSecret: string) => callCommand<null>('channel_store_secret', { appId, appSecret }),
  hasSecret: (appId: string) => callCommand<boolean>('channel_has_secret', { appId }),
  deleteSecret: (appId: string) => callCommand<null>('channel_delete_secret', { appId }),
  verify: (appId: string) => callCommand<null>('channel_verify', { appId }),
  check: (fields: ArticleFields) => callCommand<CheckResult>('publish_check', { ...fields }),
  push: (args: ArticleFields & { draftId: string; appId: string; token: string }) =>
    callCommand<PushResult>('publish_push', { ...args }),
  exportHtml: (title: string, content: string) => callCommand<{ path: string }>('publish_export_html', { title, content }),
};
