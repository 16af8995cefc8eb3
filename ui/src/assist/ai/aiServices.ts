// The services one AI call needs, as one small interface: the cloud's authorisation, the key's
// decryption, the core's stream and the cloud's report. The flow takes them as a parameter, so
// its tests can script every outcome; `coreAiServices` is the real thing.
import { listen } from '../../services/bridge';
import { cloudApi } from '../../services/cloud';
import { callCommand } from '../../services/command';
import { errorText } from '../../services/errors';

/** What the cloud's authorisation hands over: the grant and the provider to call. */
export interface AiGrant {
  grantId: string;
  provider: string;
  endpoint: string;
  model: string;
  keyCipher: string;
}

export interface AiStreamRequest {
  provider: string;
  endpoint: string;
  model: string;
  apiKey: string;
  systemPrompt: string;
  userPrompt: string;
  maxTokens: number;
}

export interface AiServices {
  /** Rejects with the cloud's own message when it refuses (the daily limit, no provider). */
  authorize(scene: string, estTokens: number): Promise<AiGrant>;
  /** The provider key; rejects with the core's message when the token cannot be read. */
  decryptKey(keyCipher: string): Promise<string>;
  /**
   * Streams the answer: `onDelta` hears every fragment in order. Resolves once the whole answer has
   * been delivered; rejects with the failure text (fragments already delivered stay delivered).
   */
  stream(request: AiStreamRequest, onDelta: (fragment: string) => void): Promise<void>;
  report(report: Record<string, unknown>): Promise<void>;
}

// How long the end of the stream may trail the command's answer: in the browser mode the events
// and the answer travel on different connections.
const doneGraceMs = 2000;

function grantOf(body: unknown): AiGrant {
  const b = (body ?? {}) as Record<string, unknown>;
  const text = (key: string) => (typeof b[key] === 'string' ? b[key] : '');
  const grant = {
    grantId: text('grantId'),
    provider: text('provider'),
    endpoint: text('endpoint'),
    model: text('model'),
    keyCipher: text('keyCipher'),
  };
  if (!grant.endpoint || !grant.keyCipher) throw new Error('云端的 AI 授权缺少服务地址或密钥');
  return grant;
}

export const coreAiServices: AiServices = {
  authorize: async (scene, estTokens) => grantOf(await cloudApi.authorizeAi(scene, estTokens)),
  decryptKey: (keyCipher) => cloudApi.decryptKey(keyCipher),
  stream: (request, onDelta) =>
    new Promise<void>((resolve, reject) => {
      let commandEnded = false;
      let doneSeen = false;
      let grace: ReturnType<typeof setTimeout> | null = null;
      const stopDeltas = listen('ai://delta', (payload) => {
        if (typeof payload === 'string') onDelta(payload);
      });
      const stopDone = listen('ai://done', () => {
        doneSeen = true;
        if (commandEnded) finish();
      });
      const cleanup = () => {
        stopDeltas();
        stopDone();
        if (grace) clearTimeout(grace);
      };
      const finish = () => {
        cleanup();
        resolve();
      };
      callCommand('call_ai_stream', { ...request }).then(
        () => {
          commandEnded = true;
          if (doneSeen) finish();
          else grace = setTimeout(finish, doneGraceMs);
        },
        (failure: unknown) => {
          cleanup();
          reject(new Error(errorText(failure)));
        },
      );
    }),
  report: async (report) => {
    await cloudApi.reportAi(report);
  },
};
