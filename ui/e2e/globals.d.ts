// The bridge as the page exposes it, for page.evaluate and WebDriver scripts.
export {};

declare global {
  interface Window {
    larkBridge?: {
      invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
      listen: (event: string, handler: (payload: unknown) => void) => () => void;
    };
    __inlineRan?: boolean;
    __foreignRan?: boolean;
  }
}
