import type { RuntimeDiagnostics, RuntimeErrorEvent, VoiceFeedbackInput } from "../../../lib/bindings";

export type Snapshot = Pick<
  RuntimeDiagnostics,
  | "captured_at_ms"
  | "app_version"
  | "lifecycle_state"
  | "recent_errors"
  | "selected_model"
  | "loaded_model_id"
  | "loaded_model_name"
  | "model_loaded"
  | "selected_language"
  | "selected_microphone"
  | "selected_microphone_available"
  | "microphone_backend_ready"
  | "microphone_permission_state"
  | "paste_method"
  | "input_level_state"
  | "last_audio_error"
> & {
  last_lifecycle_event?: { state?: string | null; detail?: string | null; timestamp_ms?: number | null } | null;
};

export interface Ticket {
  summary: string;
  steps: string;
  expected: string;
}

export const STATUS_CLEAR_MS = 3500;
export const FEEDBACK_MESSAGE_MS = 3000;
export const COPY_MARK_MS = 1800;
export const MAX_EVENTS = 20;
export const ANCHOR_SCROLL_OFFSET_PX = 110;
export const ANCHOR_ACTIVE_OFFSET_PX = 140;
export const ANCHORS = ["snapshot", "support", "logs", "paths", "runtime", "lab"] as const;
export type Anchor = (typeof ANCHORS)[number];

const two = (n: number) => String(n).padStart(2, "0");
const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const orNa = (v: unknown) => (v === null || v === undefined || v === "" ? "n/a" : String(v));

// "snap_YYYYMMDD_HHhMM_xxxxxx" in local time; `random` gives numbers in [0, 1).
export function snapshotId(capturedAtMs: number, random: () => number = Math.random): string {
  const d = new Date(capturedAtMs);
  let suffix = "";
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36);
  return `snap_${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}_${two(d.getHours())}h${two(d.getMinutes())}_${suffix}`;
}

export type Health = "unknown" | "good" | "warning";

export function healthOf(snapshot: Snapshot | null): Health {
  if (!snapshot) return "unknown";
  const good =
    snapshot.model_loaded === true &&
    snapshot.selected_microphone_available === true &&
    snapshot.microphone_backend_ready === true &&
    (snapshot.recent_errors?.length ?? 0) === 0;
  return good ? "good" : "warning";
}

export function modelName(s: Snapshot): string {
  return text(s.loaded_model_name || s.loaded_model_id || s.selected_model);
}

export function supportSummary(s: Snapshot): string {
  return [
    `Quillora ${text(s.app_version)}`,
    `Lifecycle: ${text(s.lifecycle_state)}`,
    `Model: ${modelName(s)}`,
    `Language: ${text(s.selected_language)}`,
    `Microphone: ${s.selected_microphone || "n/a"}`,
    `Paste method: ${text(s.paste_method)}`,
    `Input level: ${text(s.input_level_state)}`,
    `Permission: ${text(s.microphone_permission_state)}`,
    `Recent errors: ${s.recent_errors?.length ?? 0}`,
  ].join("\n");
}

const provided = (v: string) => (v.trim() === "" ? "Not provided" : v);
const errorLine = (e: Pick<RuntimeErrorEvent, "stage" | "code" | "message">) => `[${text(e.stage)}] ${text(e.code)}: ${text(e.message)}`;

// The newest `n` errors, newest first (the snapshot lists them oldest first).
export function newestErrors(s: Snapshot, n: number) {
  return [...(s.recent_errors ?? [])].slice(-n).reverse();
}

export function supportReport(s: Snapshot, ticket: Ticket): string {
  const lines = [
    "Quillora support report",
    "=======================",
    "",
    `Issue summary: ${provided(ticket.summary)}`,
    "",
    "What happened:",
    provided(ticket.steps),
    "",
    "Expected behavior:",
    provided(ticket.expected),
    "",
    "Support summary:",
    `app_version: ${text(s.app_version)}`,
    `captured_at_ms: ${text(s.captured_at_ms)}`,
    `lifecycle_state: ${text(s.lifecycle_state)}`,
    `selected_model: ${text(s.selected_model)}`,
    `loaded_model_id: ${orNa(s.loaded_model_id)}`,
    `selected_language: ${text(s.selected_language)}`,
    `selected_microphone: ${orNa(s.selected_microphone)}`,
    `microphone_permission_state: ${text(s.microphone_permission_state)}`,
    `paste_method: ${text(s.paste_method)}`,
    `input_level_state: ${text(s.input_level_state)}`,
    `recent_errors_count: ${s.recent_errors?.length ?? 0}`,
    `last_audio_error: ${orNa(s.last_audio_error)}`,
  ];
  if ((s.recent_errors?.length ?? 0) > 0) {
    lines.push("", "Recent errors:");
    for (const e of newestErrors(s, 5)) lines.push(`- ${errorLine(e)}`);
  }
  return lines.join("\n");
}

export function mailBody(s: Snapshot, ticket: Ticket): string {
  return [
    `Issue summary: ${provided(ticket.summary)}`,
    "",
    "Hello, I need help with Quillora. Here is my support summary:",
    "",
    supportSummary(s),
    "",
    "What I was doing when the issue happened:",
    ticket.steps,
    "",
    "What I expected instead:",
    ticket.expected,
  ].join("\n");
}

export type EventLevel = "ok" | "info" | "warn" | "err";
export type EventFilter = "all" | "info" | "warn" | "error";
export interface EventRow {
  level: EventLevel;
  message: string;
  at: number;
}

export function recentEvents(s: Snapshot, id: string | null): EventRow[] {
  const rows: EventRow[] = newestErrors(s, 5).map((e) => ({ level: "err" as const, message: errorLine(e), at: Number(e.timestamp_ms) }));
  const last = s.last_lifecycle_event;
  if (last) {
    const detail = last.detail ? ` — ${last.detail}` : "";
    rows.push({ level: "info", message: `lifecycle.${text(last.state)}${detail}`, at: Number(last.timestamp_ms ?? 0) });
  }
  rows.push({ level: "ok", message: `snapshot captured id=${id ?? "—"} v${text(s.app_version)}`, at: s.captured_at_ms });
  return rows.sort((a, b) => b.at - a.at).slice(0, MAX_EVENTS);
}

export function filterEvents(rows: readonly EventRow[], filter: EventFilter): EventRow[] {
  if (filter === "all") return [...rows];
  if (filter === "error") return rows.filter((r) => r.level === "err");
  if (filter === "warn") return rows.filter((r) => r.level === "warn");
  return rows.filter((r) => r.level === "info" || r.level === "ok");
}

export const LEVEL_TAGS: Record<EventLevel, string> = { ok: "OK  ", info: "INFO", warn: "WARN", err: "ERR " };

// Local "HH:MM:SS.mmm", 24-hour.
export function eventTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
}

export interface FeedbackFields {
  expected: string;
  actual: string;
  notes: string;
  language: string;
  tags: string;
  keepAudio: boolean;
}

export function feedbackSavable(f: FeedbackFields, saving: boolean): boolean {
  return !saving && f.expected.trim() !== "" && f.actual.trim() !== "";
}

export function feedbackInput(f: FeedbackFields): VoiceFeedbackInput {
  const orNull = (v: string) => (v.trim() === "" ? null : v.trim());
  return {
    expected_text: f.expected,
    actual_text: f.actual,
    notes: orNull(f.notes),
    selected_language: orNull(f.language),
    tags: f.tags
      .split(",")
      .map((t) => t.trim())
      .filter((t) => t !== ""),
    keep_audio_reference: f.keepAudio,
  };
}

export interface StatusRow {
  tone: "good" | "warning" | "bad";
  value: string;
}

// The cloud row: good only while the account service answered the last request.
export function cloudRow(reached: boolean | null | undefined): StatusRow {
  return reached === true ? { tone: "good", value: "connected" } : { tone: "warning", value: "check" };
}

// The paths rows on this platform, from the application data folder.
export function appPaths(appDir: string): { settings: string; models: string } {
  const base = appDir.replace(/\/+$/, "");
  return { settings: `${base}/settings_store.json`, models: `${base}/models` };
}

// The anchor whose section top lies last at or above the scroll position plus 140 px.
export function activeAnchor(tops: readonly number[], scrollTop: number): Anchor {
  let current = 0;
  tops.forEach((top, i) => {
    if (top <= scrollTop + ANCHOR_ACTIVE_OFFSET_PX) current = i;
  });
  return ANCHORS[current];
}
