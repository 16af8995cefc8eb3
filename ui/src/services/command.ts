// One wrapper over the command bridge: every core command the interface calls goes through here.
import { invoke } from './bridge';

/**
 * Calls the named core command with its named arguments (an empty object when none are given).
 * Arguments whose value is undefined are left out rather than sent as null. Resolves with the
 * command's result; rejects with its error, for the core's commands a plain string.
 */
export function callCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const named: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args ?? {})) {
    if (value !== undefined) named[key] = value;
  }
  return invoke<T>(name, named);
}
