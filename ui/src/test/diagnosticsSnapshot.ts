import type { Snapshot } from "../desktop/sections/diagnostics/diagnosticsRules";

// 2026-03-05 08:07:09.042 UTC.
export const CAPTURED = Date.UTC(2026, 2, 5, 8, 7, 9, 42);

const AT_REST: Snapshot = {
  captured_at_ms: CAPTURED,
  app_version: "0.7.25",
  lifecycle_state: "idle",
  last_lifecycle_event: { state: "idle", detail: null, timestamp_ms: CAPTURED - 1000 },
  recent_errors: [],
  selected_model: "parakeet-tdt-0.6b-v3-multilingual",
  loaded_model_id: "parakeet-tdt-0.6b-v3-multilingual",
  loaded_model_name: "Parakeet V3",
  model_loaded: true,
  selected_language: "en",
  selected_microphone: "USB Conference Microphone",
  selected_microphone_available: true,
  microphone_backend_ready: true,
  microphone_permission_state: "granted",
  paste_method: "ctrl_v",
  input_level_state: "healthy",
  last_audio_error: null,
};

// The backend's diagnostics snapshot of a program at rest with its model loaded, captured
// at CAPTURED, with `patch` over it: a fresh one each call.
export function diagnosticsSnapshot<P extends object = object>(patch: P = {} as P) {
  return { ...structuredClone(AT_REST), ...patch };
}
