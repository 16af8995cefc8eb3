// The topic container: the domain catalogue, the author's subscribed topics and the spots last
// loaded. One instance for the whole interface, so the market, the spot pool and the navigation
// badge see the same subscriptions and nothing is lost when the author moves between pages.

import { createStore } from 'zustand/vanilla';

import { cloudApi } from '../services/cloud';
import { errorText } from '../services/errors';
import type { Domain, Spot, SpotQuery, Topic } from '../services/types';

export interface TopicData {
  domains: Domain[];
  myTopics: Topic[];
  spots: Spot[];
  loadingDomains: boolean;
  loadingSpots: boolean;
  /** The topic whose subscription change started last, while it runs. */
  submitting: string | null;
  error: string | null;
}

export interface TopicActions {
  /** Loads the catalogue and the subscriptions together. */
  loadDomains(): Promise<void>;
  loadMyTopics(): Promise<void>;
  /** Loads the spots of the subscribed topics; without subscriptions asks nothing. */
  loadMySpots(limit?: number): Promise<void>;
  /** Loads spots by an explicit filter, 50 of them unless the filter gives a limit. */
  loadSpots(filter?: SpotQuery): Promise<void>;
  /** Subscribes or unsubscribes one topic at once, putting the list back if the cloud refuses. */
  toggleTopic(code: string): Promise<boolean>;
  clearError(): void;
}

export type TopicState = TopicData & TopicActions;

export const initialTopicState: TopicData = {
  domains: [],
  myTopics: [],
  spots: [],
  loadingDomains: false,
  loadingSpots: false,
  submitting: null,
  error: null,
};

/** `current` with the one topic `code` put back as it was in `before`, where it stood. */
function undoChange(current: Topic[], before: Topic[], code: string): Topic[] {
  const index = before.findIndex((topic) => topic.code === code);
  const rest = current.filter((topic) => topic.code !== code);
  if (index < 0) return rest;
  // Placed after the topics that preceded it before, so a lone change restores the list exactly.
  const preceding = new Set(before.slice(0, index).map((topic) => topic.code));
  let at = 0;
  rest.forEach((topic, i) => {
    if (preceding.has(topic.code)) at = i + 1;
  });
  return [...rest.slice(0, at), before[index]!, ...rest.slice(at)];
}

export const topicStore = createStore<TopicState>()((set, get) => ({
  ...initialTopicState,

  async loadDomains() {
    set({ loadingDomains: true, error: null });
    try {
      const [domains, myTopics] = await Promise.all([cloudApi.listDomains(), cloudApi.myTopics()]);
      set({ domains, myTopics });
    } catch (failure) {
      set({ error: '加载领域目录失败：' + errorText(failure) });
    } finally {
      set({ loadingDomains: false });
    }
  },

  async loadMyTopics() {
    try {
      set({ myTopics: await cloudApi.myTopics() });
    } catch (failure) {
      set({ error: '加载我的订阅失败：' + errorText(failure) });
    }
  },

  async loadMySpots(limit = 30) {
    set({ loadingSpots: true, error: null });
    try {
      if (get().myTopics.length === 0) {
        set({ spots: [] });
        return;
      }
      set({ spots: await cloudApi.spots({ mine: true, limit }) });
    } catch (failure) {
      set({ error: '加载选题失败：' + errorText(failure) });
    } finally {
      set({ loadingSpots: false });
    }
  },

  async loadSpots(filter = {}) {
    set({ loadingSpots: true, error: null });
    try {
      set({ spots: await cloudApi.spots({ limit: 50, ...filter }) });
    } catch (failure) {
      set({ error: '加载选题失败：' + errorText(failure) });
    } finally {
      set({ loadingSpots: false });
    }
  },

  async toggleTopic(code) {
    const before = get().myTopics;
    const wasSubscribed = before.some((topic) => topic.code === code);
    // Shown at once; the provisional entry carries the code as its name until the reload brings
    // the cloud's name.
    set({
      myTopics: wasSubscribed
        ? before.filter((topic) => topic.code !== code)
        : [...before, { code, name: code, keywords: [] }],
      submitting: code,
      error: null,
    });
    try {
      if (wasSubscribed) await cloudApi.unsubscribeTopic(code);
      else await cloudApi.subscribeTopics([code]);
    } catch (failure) {
      // Only this change is undone: another one started meanwhile keeps its own state, so two
      // refused clicks never leave the first topic marked.
      set((s) => ({ myTopics: undoChange(s.myTopics, before, code), error: errorText(failure), submitting: null }));
      return false;
    }
    try {
      await get().loadDomains();
    } finally {
      set({ submitting: null });
    }
    return true;
  },

  clearError() {
    set({ error: null });
  },
}));
