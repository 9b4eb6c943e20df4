import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { RuntimeErrorEvent } from "../lib/bindings";
import type { ListenFn } from "../lib/events";
import {
  onMicLevel,
  onRecordingPaused,
  onRuntimeError,
  onStartupWarmupChanged,
  onTranscriptionLifecycle,
  onTranscriptionPreview,
} from "../lib/pageEvents";

export type UiState = "idle" | "warming_up" | "recording" | "processing" | "error";

// What the page keeps of a "runtime-error".
export type RuntimeErrorPayload = Partial<Pick<RuntimeErrorEvent, "code" | "message" | "recoverable">>;

export interface VoiceState {
  uiState: UiState;
  lifecycleState: string;
  operationId: number | null;
  isPaused: boolean;
  audioLevels: number[];
  interimText: string | null;
  warmupMessage: string | null;
  warmupDetail: string | null;
  lastError: RuntimeErrorPayload | null;
  updatedAt: number;
}

export const LEVEL_BARS = 9;
const silentLevels = () => new Array<number>(LEVEL_BARS).fill(0);
const RESTING = new Set(["idle", "completed", "cancelled", "error"]);

export function uiStateOf(lifecycle: string): UiState {
  switch (lifecycle) {
    case "preparing_microphone":
      return "warming_up";
    case "recording":
    case "paused":
    case "stopping":
      return "recording";
    case "transcribing":
    case "processing":
    case "pasting":
      return "processing";
    case "error":
      return "error";
    default:
      return "idle";
  }
}

export interface VoiceStoreDeps {
  listen?: ListenFn;
  now?: () => number;
}

// The dictation's state as one page sees it; every change replaces the state whole.
export function createVoiceStateStore(deps: VoiceStoreDeps = {}): StoreApi<VoiceState> & { start(): void } {
  const now = deps.now ?? (() => Date.now());
  const store = createStore<VoiceState>(() => ({
    uiState: "idle",
    lifecycleState: "idle",
    operationId: null,
    isPaused: false,
    audioLevels: silentLevels(),
    interimText: null,
    warmupMessage: null,
    warmupDetail: null,
    lastError: null,
    updatedAt: now(),
  }));
  const change = (fn: (s: VoiceState) => Partial<VoiceState>) =>
    store.setState((s) => ({ ...s, ...fn(s), updatedAt: now() }), true);

  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    const listen = deps.listen;
    onTranscriptionLifecycle(
      (p) =>
        change((s) => {
          const state = p?.state || "idle";
          const operationId = p?.operation_id ?? null;
          const clears = RESTING.has(state) || state === "preparing_microphone" || operationId !== s.operationId;
          return {
            lifecycleState: state,
            operationId,
            uiState: uiStateOf(state),
            isPaused: state === "paused" ? true : s.isPaused,
            audioLevels: RESTING.has(state) ? silentLevels() : s.audioLevels,
            interimText: clears ? null : s.interimText,
          };
        }),
      listen,
    );
    onRecordingPaused((p) => change(() => ({ isPaused: !!p })), listen);
    onMicLevel((p) => change(() => ({ audioLevels: Array.isArray(p) ? p : silentLevels() })), listen);
    onTranscriptionPreview(
      (p) =>
        change((s) => {
          const text = typeof p?.text === "string" ? p.text.trim() : "";
          return {
            interimText: text === "" ? null : text,
            operationId: p?.operation_id !== undefined && p?.operation_id !== null ? p.operation_id : s.operationId,
          };
        }),
      listen,
    );
    onStartupWarmupChanged(
      (p) =>
        change((s) => ({
          warmupMessage: p?.message ?? null,
          warmupDetail: p?.detail ?? null,
          uiState: p?.phase === "preparing" && s.lifecycleState === "idle" ? "warming_up" : s.uiState,
        })),
      listen,
    );
    onRuntimeError(
      (p) => change((s) => ({ lastError: p ?? null, uiState: s.lifecycleState === "idle" ? "error" : s.uiState })),
      listen,
    );
  };
  return Object.assign(store, { start });
}

let pageStore: ReturnType<typeof createVoiceStateStore> | undefined;

// The page's voice state; the first use subscribes to the events.
export function voiceStateStore() {
  if (!pageStore) {
    pageStore = createVoiceStateStore();
    pageStore.start();
  }
  return pageStore;
}

export function useVoiceState<T>(selector: (s: VoiceState) => T): T {
  return useStore(voiceStateStore(), selector);
}
