import { useEffect, useRef } from "react";
import { listen as bridgeListen, type BackendEvent, type Unlisten } from "./bridge";

export type ListenFn = <T>(event: string, handler: (event: BackendEvent<T>) => void) => Promise<Unlisten>;

function callQuietly(unlisten: Unlisten) {
  try {
    const result = unlisten();
    if (result && typeof (result as Promise<void>).then === "function") (result as Promise<void>).catch(() => {});
  } catch {
    // an unsubscribe that fails is of no consequence to the page
  }
}

// Subscribes at once and returns the cleanup: a subscription that resolves after the
// cleanup ran is ended at once. Failures to subscribe and unsubscribe are swallowed.
export function subscribe<T>(event: string, handler: (payload: T) => void, listenFn: ListenFn = bridgeListen): () => void {
  let disposed = false;
  let unlisten: Unlisten | undefined;
  let pending: Promise<Unlisten>;
  try {
    pending = listenFn<T>(event, (e) => handler(e.payload));
  } catch {
    return () => {};
  }
  pending.then(
    (fn) => {
      if (disposed) callQuietly(fn);
      else unlisten = fn;
    },
    () => {},
  );
  return () => {
    disposed = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = undefined;
      callQuietly(fn);
    }
  };
}

// The component form of a generated listener (pageEvents.ts: onMicLevel, ...): subscribed
// while mounted; the latest handler is always called.
export function useEventListener<T>(
  on: (handler: (payload: T) => void, listenFn?: ListenFn) => () => void,
  handler: (payload: T) => void,
  listenFn?: ListenFn,
) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => on((payload) => latest.current(payload), listenFn), [on, listenFn]);
}
