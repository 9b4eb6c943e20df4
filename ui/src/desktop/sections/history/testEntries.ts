import type { HistoryEntry } from "../../../lib/bindings";

// A stored history entry with plain text; tests change what they need.
export function entry(patch: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: 1,
    file_name: "",
    timestamp: 1_700_000_000,
    saved: false,
    title: "",
    transcription_text: "hello world",
    post_processed_text: null,
    post_process_prompt: null,
    post_process_action_key: null,
    model_name: null,
    confidence_payload: null,
    ...patch,
  };
}
