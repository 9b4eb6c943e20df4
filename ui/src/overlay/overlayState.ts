import { createStore } from "zustand/vanilla";
import { listen as bridgeListen } from "../lib/bridge";
import type { ListenFn } from "../lib/events";
import {
  onActionDeselected,
  onActionSelected,
  onActionUnavailable,
  onCancelPending,
  onHideOverlay,
  onMicLevel,
  onRecordingPaused,
  onRuntimeError,
  onShowOverlay,
  onTranscriptionLifecycle,
} from "../lib/pageEvents";
import { PILL_TEXTS } from "../i18n/runtimeErrors";
import type { OverlayTexts } from "./overlayTexts";

// The pill's texts are typed beside the module that loads them; callers of pillDeps see
// the type here.
export type { OverlayTexts };

export type DisplayState = "recording" | "transcribing" | "processing" | "error" | "cancelled";

export interface SelectedAction {
  key: string | number;
  name?: string;
}

export interface OverlayState {
  visible: boolean;
  display: DisplayState;
  startTime: number;
  // While the recording is paused: when the pause began. The timer stands still at it, and
  // the resume moves the start on by the time spent paused.
  pausedAt: number | null;
  action: SelectedAction | null;
  cancelPending: boolean;
  voiceActive: boolean;
  // Every subscription is in place: events sent from now on are acted on.
  listening: boolean;
  // An action pressed during the recording that cannot run, shown for a few seconds.
  refused: { key: string | number; reason: string } | null;
  // The error state's code and text (the backend's own words, for codes the page has no
  // short text of).
  error: { code: string; message: string } | null;
  // A failure told while the pill shows (its lower-cased runtime error code), for a few
  // seconds in place of the timer or the state's words.
  notice: string | null;
}

export const CANCEL_HINT_MS = 1700;
// How long a cancelled dictation's pill says so before it hides.
export const CANCELLED_MS = 1500;
export const REFUSED_MS = 4000;
export const NOTICE_MS = 4000;
export const VOICE_HOLD_MS = 1500;
export const VOICE_THRESHOLD = 0.02;

export interface OverlayDeps {
  listen?: ListenFn;
  now: () => number;
  // Awaited before "show-overlay" and lifecycle events are acted on.
  syncLanguage: () => Promise<void>;
  // The pill's words and its cancel command once they have loaded.
  texts?: () => OverlayTexts | undefined;
}

// The pill's dependencies with its texts loaded on first use: the first event that
// waits for the language loads them, once; a load that failed is tried again by the next.
export function pillDeps(
  now: () => number,
  load: () => Promise<OverlayTexts> = () => import("./overlayTexts").then((m) => m.overlayTexts),
): OverlayDeps & { texts: () => OverlayTexts | undefined } {
  let loaded: OverlayTexts | undefined;
  let pending: Promise<OverlayTexts> | undefined;
  const get = () =>
    (pending ??= load().then(
      (texts) => (loaded = texts),
      (error) => {
        pending = undefined;
        throw error;
      },
    ));
  return {
    now,
    syncLanguage: async () => (await get()).sync(),
    texts: () => loaded,
  };
}

const HIDDEN_STATES = new Set(["idle", "completed", "cancelled", "error"]);

export function createOverlay(deps: OverlayDeps) {
  const store = createStore<OverlayState>(() => ({
    visible: false,
    display: "recording",
    startTime: 0,
    pausedAt: null,
    action: null,
    cancelPending: false,
    voiceActive: false,
    listening: false,
    refused: null,
    error: null,
    notice: null,
  }));
  const set = (patch: Partial<OverlayState>) => store.setState(patch);
  let cancelTimer: ReturnType<typeof setTimeout> | undefined;
  let voiceTimer: ReturnType<typeof setTimeout> | undefined;
  let refusedTimer: ReturnType<typeof setTimeout> | undefined;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  let cancelledTimer: ReturnType<typeof setTimeout> | undefined;
  const stopCancelledTimer = () => {
    if (cancelledTimer) clearTimeout(cancelledTimer);
    cancelledTimer = undefined;
  };
  const stopNoticeTimer = () => {
    if (noticeTimer) clearTimeout(noticeTimer);
    noticeTimer = undefined;
  };
  const stopCancelTimer = () => {
    if (cancelTimer) clearTimeout(cancelTimer);
    cancelTimer = undefined;
  };
  const stopVoiceTimer = () => {
    if (voiceTimer) clearTimeout(voiceTimer);
    voiceTimer = undefined;
  };
  const hide = () => {
    stopCancelTimer();
    stopVoiceTimer();
    stopNoticeTimer();
    stopCancelledTimer();
    set({ visible: false, action: null, cancelPending: false, voiceActive: false, notice: null, pausedAt: null });
  };
  // The timer stands still from the pause on; on the resume it goes on from where it stood.
  const setPaused = (paused: boolean) => {
    const { pausedAt, startTime } = store.getState();
    if (paused && pausedAt === null) set({ pausedAt: deps.now() });
    else if (!paused && pausedAt !== null) set({ pausedAt: null, startTime: startTime + (deps.now() - pausedAt) });
  };
  // A cancelled dictation: the pill says so for a moment, then hides. A pill that was not
  // showing stays hidden.
  const showCancelled = () => {
    if (!store.getState().visible) return hide();
    stopCancelTimer();
    stopVoiceTimer();
    stopNoticeTimer();
    stopCancelledTimer();
    set({ display: "cancelled", action: null, cancelPending: false, voiceActive: false, notice: null, pausedAt: null, error: null });
    cancelledTimer = setTimeout(() => {
      cancelledTimer = undefined;
      hide();
    }, CANCELLED_MS);
  };
  const synced = async () => {
    try {
      await deps.syncLanguage();
    } catch {
      // the page keeps its language
    }
  };

  const handlers = {
    async showOverlay(state: unknown) {
      await synced();
      const shown = state as { state?: unknown; code?: unknown; message?: unknown } | null;
      if (shown && typeof shown === "object" && shown.state === "error") {
        const error = { code: String(shown.code ?? ""), message: String(shown.message ?? "") };
        return set({ display: "error", visible: true, action: null, cancelPending: false, error });
      }
      if (state === "cancelled") return showCancelled();
      stopCancelledTimer();
      const display: DisplayState = state === "transcribing" || state === "processing" ? state : "recording";
      // The backend sends "recording" again a few times in case the first was missed: the
      // recording that already shows keeps its start and its action.
      const current = store.getState();
      const showing = current.visible && current.display === "recording" && current.startTime !== 0;
      if (display === "recording" && showing) set({ error: null });
      else if (display === "recording") set({ display, visible: true, startTime: deps.now(), pausedAt: null, action: null, error: null });
      else set({ display, visible: true, error: null });
    },
    hideOverlay: hide,
    async lifecycle(payload: { state?: string } | null) {
      await synced();
      const state = payload?.state ?? "idle";
      if (state === "cancelled") return showCancelled();
      // The moment a cancelled pill says so is not cut short by the rest that follows.
      if (state === "idle" && store.getState().display === "cancelled" && cancelledTimer) return;
      if (HIDDEN_STATES.has(state)) return hide();
      stopCancelledTimer();
      if (state === "preparing_microphone")
        return set({ visible: true, display: "recording", startTime: deps.now(), pausedAt: null, action: null });
      if (state === "recording" || state === "paused" || state === "stopping") {
        const patch: Partial<OverlayState> = { visible: true, display: "recording" };
        if (state === "recording" && store.getState().startTime === 0) patch.startTime = deps.now();
        set(patch);
        if (state !== "stopping") setPaused(state === "paused");
        return;
      }
      set({ visible: true, display: state === "transcribing" ? "transcribing" : "processing" });
    },
    cancelPending() {
      stopCancelTimer();
      set({ cancelPending: true });
      cancelTimer = setTimeout(() => {
        cancelTimer = undefined;
        set({ cancelPending: false });
      }, CANCEL_HINT_MS);
    },
    actionSelected(payload: SelectedAction | null) {
      set({ action: payload ?? null });
    },
    actionDeselected() {
      set({ action: null });
    },
    async actionUnavailable(payload: { key?: string | number; reason?: string } | null) {
      await synced();
      if (refusedTimer) clearTimeout(refusedTimer);
      set({ refused: { key: payload?.key ?? "", reason: String(payload?.reason ?? "") } });
      refusedTimer = setTimeout(() => {
        refusedTimer = undefined;
        set({ refused: null });
      }, REFUSED_MS);
    },
    // Only what the pill has words for, and only while it shows: a hidden pill tells
    // nothing later, the page's notice says it.
    async runtimeError(payload: { code?: unknown } | null) {
      await synced();
      const code = String(payload?.code ?? "").toLowerCase();
      if (!PILL_TEXTS[code] || !store.getState().visible) return;
      stopNoticeTimer();
      set({ notice: code });
      noticeTimer = setTimeout(() => {
        noticeTimer = undefined;
        set({ notice: null });
      }, NOTICE_MS);
    },
    recordingPaused(paused: unknown) {
      if (typeof paused === "boolean" && store.getState().display === "recording") setPaused(paused);
    },
    micLevel(levels: unknown) {
      if (!Array.isArray(levels) || levels.length === 0) return;
      const mean = levels.reduce((a: number, b) => a + (Number(b) || 0), 0) / levels.length;
      if (!(mean > VOICE_THRESHOLD)) return;
      stopVoiceTimer();
      set({ voiceActive: true });
      voiceTimer = setTimeout(() => {
        voiceTimer = undefined;
        set({ voiceActive: false });
      }, VOICE_HOLD_MS);
    },
  };

  // Events are acted on in the order they came: a handler that waits for the language
  // must not let a later event (a hide after a show) be applied before it.
  let queue: Promise<unknown> = Promise.resolve();
  const inOrder = <T,>(fn: (p: T) => unknown) => (p: T) => {
    queue = queue.then(() => fn(p)).catch(() => {});
  };

  const start = () => {
    const listenFn: ListenFn = deps.listen ?? bridgeListen;
    let waiting = 0;
    const counted: ListenFn = (event, handler) => {
      const pending = listenFn(event, handler);
      waiting += 1;
      pending.then(() => {
        waiting -= 1;
        if (waiting === 0) set({ listening: true });
      }, () => {});
      return pending;
    };
    const on = <T,>(listener: (handler: (p: T) => void, listenFn?: ListenFn) => () => void, fn: (p: T) => unknown) =>
      listener(inOrder(fn), counted);
    const offs = [
      on(onShowOverlay, handlers.showOverlay),
      on(onHideOverlay, handlers.hideOverlay),
      on(onTranscriptionLifecycle, handlers.lifecycle),
      on(onCancelPending, handlers.cancelPending),
      on(onActionSelected, handlers.actionSelected),
      on(onActionDeselected, handlers.actionDeselected),
      on(onActionUnavailable, handlers.actionUnavailable),
      on(onMicLevel, handlers.micLevel),
      on(onRecordingPaused, handlers.recordingPaused),
      on(onRuntimeError, handlers.runtimeError),
    ];
    return () => {
      offs.forEach((off) => off());
      if (refusedTimer) clearTimeout(refusedTimer);
      stopNoticeTimer();
      stopCancelTimer();
      stopVoiceTimer();
      stopCancelledTimer();
    };
  };

  return { store, handlers, start };
}

// Whole seconds since the start as m:ss.
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}
