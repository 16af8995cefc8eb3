// The AI call as a small state machine: authorise with the cloud (scene and token estimate), turn
// the enciphered key into the provider key, stream the answer, then report the tokens used.
// One call at a time for the whole interface: the stream's events carry no call id, so a second
// call would mix its fragments into the first. The author's text is never touched here; the
// editor takes the answer only when the author accepts it.
//
//   idle → authorizing → streaming → ready     (the whole answer is there)
//                     ↘ failed   ↘ failed      (refusal, key, or stream error: the message)
//                                 ↘ stopped    (the author stopped waiting)
//   any settled phase → idle by `clear` (accept or discard)
//
// `busy` stays on while the core's stream still runs, even after a stop (the core cannot cancel
// it): a new call waits until it has ended.
import { createStore } from 'zustand/vanilla';

import { errorText } from '../../services/errors';
import { aiActions, estimateTokens, type AiActionId } from './aiActions';
import { coreAiServices, type AiServices } from './aiServices';

export type AiPhase = 'idle' | 'authorizing' | 'streaming' | 'ready' | 'stopped' | 'failed';

export interface AiRunRequest {
  action: AiActionId;
  /** The user prompt: the selected text, the article, or the title and summary. */
  input: string;
  /** What the answer is for: "selection" on the draft page, or "write:<draft id>". */
  target: string;
}

export interface AiFlowData {
  phase: AiPhase;
  action: AiActionId | null;
  target: string | null;
  /** The answer as far as it has arrived (kept after a stop or a failure, for the preview). */
  answer: string;
  /** The failure text shown to the author; empty when none. */
  error: string;
  /** Where the failure happened: the authorisation refusal is shown on the actions themselves. */
  failedAt: 'authorize' | 'decrypt' | 'stream' | null;
  /** A call is running in the core (or being authorised); no new call may start. */
  busy: boolean;
}

export interface AiFlowState extends AiFlowData {
  /** Starts a call; resolves false at once, changing nothing, while another call is busy. */
  start(request: AiRunRequest): Promise<boolean>;
  /** Stops waiting: the preview keeps what arrived, later fragments are not shown. */
  stop(): void;
  /** Back to idle after accept or discard (a running stream is stopped first). */
  clear(): void;
}

export const initialAiFlow: AiFlowData = {
  phase: 'idle',
  action: null,
  target: null,
  answer: '',
  error: '',
  failedAt: null,
  busy: false,
};

export function createAiFlow(services: AiServices) {
  // Each run's number: answers of a run the author has left must not reach the next one.
  let run = 0;

  return createStore<AiFlowState>()((set, get) => ({
    ...initialAiFlow,

    async start(request) {
      if (get().busy) return false;
      const id = ++run;
      const action = aiActions[request.action];
      const inputTokens = estimateTokens(action.system) + estimateTokens(request.input);
      const maxTokens = action.maxTokens(inputTokens);
      set({ ...initialAiFlow, phase: 'authorizing', action: request.action, target: request.target, busy: true });
      const live = () => run === id;

      let grant;
      try {
        grant = await services.authorize(action.scene, inputTokens + maxTokens);
      } catch (failure) {
        if (live()) set({ phase: 'failed', error: errorText(failure), failedAt: 'authorize', busy: false });
        else set({ busy: false });
        return true;
      }

      // Every fragment counts towards the report, also those after a stop.
      let received = '';
      let outcome: 'done' | 'stopped' | 'failed' = 'done';
      try {
        if (!live()) {
          outcome = 'stopped';
          return true;
        }
        let apiKey: string;
        try {
          apiKey = await services.decryptKey(grant.keyCipher);
        } catch (failure) {
          outcome = 'failed';
          if (live()) set({ phase: 'failed', error: errorText(failure), failedAt: 'decrypt' });
          return true;
        }
        if (live() && get().phase === 'authorizing') set({ phase: 'streaming' });
        try {
          await services.stream(
            {
              provider: grant.provider,
              endpoint: grant.endpoint,
              model: grant.model,
              apiKey,
              systemPrompt: action.system,
              userPrompt: request.input,
              maxTokens,
            },
            (fragment) => {
              received += fragment;
              if (live() && get().phase === 'streaming') set({ answer: received });
            },
          );
          if (live() && get().phase === 'streaming') set({ phase: 'ready', answer: received });
          else outcome = 'stopped';
        } catch (failure) {
          outcome = live() && get().phase === 'streaming' ? 'failed' : 'stopped';
          if (outcome === 'failed') set({ phase: 'failed', error: errorText(failure), failedAt: 'stream' });
        }
      } finally {
        set({ busy: false });
        services
          .report({
            grantId: grant.grantId,
            scene: action.scene,
            inputTokens,
            outputTokens: estimateTokens(received),
            outcome,
          })
          .catch((failure: unknown) => console.warn('AI 用量上报失败', errorText(failure)));
      }
      return true;
    },

    stop() {
      const { phase } = get();
      if (phase === 'authorizing') {
        // Nothing streams yet: the call is abandoned as soon as the cloud answers.
        run++;
        set({ phase: 'stopped' });
      } else if (phase === 'streaming') {
        set({ phase: 'stopped' });
      }
    },

    clear() {
      const { phase } = get();
      if (phase === 'authorizing' || phase === 'streaming') get().stop();
      run++;
      set({ phase: 'idle', action: null, target: null, answer: '', error: '', failedAt: null });
    },
  }));
}

/** The one flow of the interface. */
export const aiFlow = createAiFlow(coreAiServices);
