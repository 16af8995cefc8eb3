// The publish page's state: the registered channels, the drafts that may be pushed, the push
// history from the cloud, and the push under way with its steps.
import { createStore } from 'zustand/vanilla';

import { listen } from '../services/bridge';
import { cloudApi, getSessionToken } from '../services/cloud';
import { draftApi } from '../services/drafts';
import { errorText } from '../services/errors';
import type { Draft } from '../services/types';
import { statusMeta } from '../drafts/statusMeta';
import {
  PROGRESS_EVENT,
  publishApi,
  type ArticleFields,
  type Channel,
  type PushProgress,
  type PushRecord,
  type PushResult,
} from './publishApi';

/** A list from the core or the cloud with its loading and error states. */
export interface Loadable<T> {
  items: T[];
  loading: boolean;
  error: string;
  loaded: boolean;
}

export interface PublishData {
  channels: Loadable<Channel>;
  drafts: Loadable<Draft>;
  history: Loadable<PushRecord>;
  /** The draft being pushed, null when none is. */
  pushing: string | null;
  steps: PushProgress[];
  pushError: string;
  pushResult: PushResult | null;
}

export interface NewChannel {
  name: string;
  appId: string;
  appSecret: string;
}

export interface PublishState extends PublishData {
  loadChannels(): Promise<void>;
  /**
   * Stores the AppSecret in the credential store, asks WeChat for a token with it, and only then
   * registers the channel. Rejects with what is wrong; on failure nothing stays registered.
   */
  addChannel(channel: NewChannel): Promise<void>;
  loadDrafts(): Promise<void>;
  loadHistory(): Promise<void>;
  /** Resolves with the result, or null when the push failed (the failure is in `pushError`). */
  push(draftId: string, appId: string, article: ArticleFields): Promise<PushResult | null>;
}

const empty = <T>(): Loadable<T> => ({ items: [], loading: false, error: '', loaded: false });

export const initialPublishState: PublishData = {
  channels: empty(),
  drafts: empty(),
  history: empty(),
  pushing: null,
  steps: [],
  pushError: '',
  pushResult: null,
};

type ListKey = 'channels' | 'drafts' | 'history';

export const publishStore = createStore<PublishState>()((set, get) => {
  async function load<K extends ListKey>(key: K, fetch: () => Promise<PublishData[K]['items']>): Promise<void> {
    set({ [key]: { ...get()[key], loading: true, error: '' } } as Partial<PublishData>);
    try {
      const items = await fetch();
      set({ [key]: { items, loading: false, error: '', loaded: true } } as Partial<PublishData>);
    } catch (failure) {
      set({ [key]: { ...get()[key], loading: false, error: errorText(failure), loaded: true } } as Partial<PublishData>);
    }
  }

  return {
    ...initialPublishState,

    loadChannels: () => load('channels', publishApi.channels),

    loadDrafts: () =>
      load('drafts', async () => (await draftApi.list()).filter((d) => statusMeta[d.status]?.canPublish)),

    loadHistory: () => load('history', () => cloudApi.publishHistory() as Promise<PushRecord[]>),

    addChannel: async ({ name, appId, appSecret }) => {
      const id = appId.trim();
      if (get().channels.items.some((c) => c.appId === id)) throw new Error('这个公众号已经登记过了');
      const hadSecret = await publishApi.hasSecret(id).catch(() => false);
      await publishApi.storeSecret(id, appSecret.trim());
      try {
        await publishApi.verify(id);
      } catch (failure) {
        if (!hadSecret) await publishApi.deleteSecret(id).catch(() => undefined);
        throw failure;
      }
      const items = await publishApi.addChannel(name.trim(), id, get().channels.items.length === 0);
      set({ channels: { items, loading: false, error: '', loaded: true } });
    },

    push: async (draftId, appId, article) => {
      if (get().pushing) return null;
      set({ pushing: draftId, steps: [], pushError: '', pushResult: null });
      const unlisten = listen(PROGRESS_EVENT, (payload) => {
        const step = payload as PushProgress;
        if (step.draftId !== draftId) return;
        const steps = get().steps.filter((s) => s.step !== step.step);
        set({ steps: [...steps, step] });
      });
      try {
        const token = await getSessionToken();
        if (!token) throw new Error('登录已失效，请重新登录后再推送');
        const result = await publishApi.push({ ...article, draftId, appId, token });
        set({ pushResult: result });
        void get().loadDrafts();
        void get().loadHistory();
        return result;
      } catch (failure) {
        set({ pushError: errorText(failure) });
        return null;
      } finally {
        unlisten();
        set({ pushing: null });
      }
    },
  };
});
