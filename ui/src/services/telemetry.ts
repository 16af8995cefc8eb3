// The usage-event recorder: events go to the core's queue, which sends them to the cloud in
// batches when flushed. Never reports a failure to the user.
import { getSessionToken } from './cloud';
import { callCommand } from './command';

export const FLUSH_EVERY = 20;
export const FLUSH_INTERVAL_MS = 30_000;

// Events recorded since the last flush ended.
let counter = 0;
let timer: ReturnType<typeof setInterval> | undefined;

/** The number of events counted since the last flush (read by tests). */
export function pendingEvents(): number {
  return counter;
}

/**
 * Flushes the core's queue with the session token when there is one. Resolves with the number of
 * events sent, or 0 on any failure; the counter starts again from 0 when the flush has ended.
 */
export async function flushEvents(): Promise<number> {
  try {
    const token = await getSessionToken();
    const sent = await callCommand<number>('flush_events', { token: token ?? undefined });
    return typeof sent === 'number' ? sent : 0;
  } catch {
    return 0;
  } finally {
    counter = 0;
  }
}

/**
 * Queues one event. Only a queued event is counted; the 20th starts a flush without waiting for
 * it. With the first event a 30-second timer starts that flushes whenever anything is counted, so
 * events reach the cloud within about half a minute.
 */
export function recordEvent(event: string, props: Record<string, unknown> = {}): void {
  timer ??= setInterval(() => {
    if (counter > 0) void flushEvents();
  }, FLUSH_INTERVAL_MS);
  callCommand('track_event', { event, props }).then(
    () => {
      counter += 1;
      if (counter === FLUSH_EVERY) void flushEvents();
    },
    () => undefined,
  );
}

/** Stops the timer and clears the counter (tests start each case from a fresh recorder). */
export function resetRecorder(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  counter = 0;
}
