// One action at a time with its outcome: busy while it runs, then its success text or its failure.
import { useState } from 'react';

import { errorText } from '../services/errors';

export interface ActionOutcome {
  text: string;
  failed: boolean;
}

export function useActionOutcome() {
  const [message, setMessage] = useState<ActionOutcome | null>(null);
  const [busy, setBusy] = useState(false);

  const run = (action: () => Promise<string>) => {
    setBusy(true);
    setMessage(null);
    action()
      .then((text) => setMessage({ text, failed: false }))
      .catch((failure: unknown) => setMessage({ text: errorText(failure), failed: true }))
      .finally(() => setBusy(false));
  };
  return { message, busy, run };
}
