// What the two pages do beyond the container: subscribing from the market with its usage event,
// and turning a spot into a new draft.

import { draftStore } from '../drafts/draftStore';
import { errorText } from '../services/errors';
import { recordEvent } from '../services/telemetry';
import type { Spot } from '../services/types';
import { topicStore } from './topicStore';

/** Toggles a topic; a new subscription that the cloud accepted is recorded as "topic_subscribe". */
export async function toggleFromMarket(code: string): Promise<boolean> {
  const wasSubscribed = topicStore.getState().myTopics.some((topic) => topic.code === code);
  const ok = await topicStore.getState().toggleTopic(code);
  if (ok && !wasSubscribed) recordEvent('topic_subscribe', { code });
  return ok;
}

/** The new draft's fields for a spot; a spot without a link gives no `importSource`. */
export function spotDraftPayload(spot: Spot): Record<string, unknown> {
  const payload: Record<string, unknown> = {
    title: spot.title,
    content: '',
    importType: 'spot',
    domainCode: spot.domainCode,
    spotId: spot.id,
  };
  if (spot.url !== '') payload.importSource = spot.url;
  return payload;
}

/**
 * Creates a draft from the spot and records "spot_to_draft"; a failure is shown as a modal alert
 * and gives null.
 */
export async function createSpotDraft(spot: Spot): Promise<string | null> {
  let draftId: string;
  try {
    draftId = (await draftStore.getState().create(spotDraftPayload(spot))).id;
  } catch (failure) {
    window.alert('创建草稿失败：' + errorText(failure));
    return null;
  }
  recordEvent('spot_to_draft', { spotId: spot.id, domain: spot.domainCode });
  return draftId;
}

/** Creates a draft from the spot and goes to it; after a failure the author stays where they are. */
export async function spotToDraft(spot: Spot, go: (address: string) => void | Promise<void>): Promise<void> {
  const draftId = await createSpotDraft(spot);
  if (draftId !== null) await go('/drafts/' + draftId);
}
