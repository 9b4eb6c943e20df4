// The history section's rules: which entries count as processed, what a list item and
// the detail header show, the day groups, the player's waveform and time text, and the
// export's file name and format. Pure functions, so the tests pin them exactly.
import type { HistoryEntry, PostProcessAction, TranscriptionConfidencePayload } from "../../../lib/bindings";

export const PAGE_SIZE = 30;
export const UNDO_MS = 5000;
export const COPIED_MS = 2000;
export const TITLE_MAX = 80;
export const WAVEFORM_BARS = 60;
// List answers cut each text to this many characters; the entry's own view loads it whole.
export const LISTED_TEXT_CHARS = 16384;

export type HistoryFilter = "all" | "favoris";
export type DayGroup = "today" | "yesterday" | "week" | "older";
export const DAY_GROUPS: readonly DayGroup[] = ["today", "yesterday", "week", "older"];

// Trimmed, every run of white space one space, no white space before , . ; : ! ?
export function normaliseText(text: string): string {
  return text
    .trim()
    .replace(/\s+/g, " ")
    .replace(/\s+([,.;:!?])/g, "$1");
}

export function isProcessed(entry: HistoryEntry): boolean {
  const processed = entry.post_processed_text;
  if (!processed) return false;
  const byAction = entry.post_process_action_key !== null && entry.post_process_action_key !== undefined;
  const byPrompt = typeof entry.post_process_prompt === "string" && entry.post_process_prompt.trim() !== "";
  if (!byAction && !byPrompt) return false;
  return normaliseText(processed) !== normaliseText(entry.transcription_text ?? "");
}

// Whether a listed text may have been cut (one exactly as long loads again, harmlessly).
export function isCut(entry: HistoryEntry): boolean {
  const atBound = (text: string | null | undefined) =>
    typeof text === "string" && text.length >= LISTED_TEXT_CHARS && Array.from(text).length >= LISTED_TEXT_CHARS;
  return atBound(entry.transcription_text) || atBound(entry.post_processed_text);
}

export function displayedText(entry: HistoryEntry): string {
  return isProcessed(entry) ? (entry.post_processed_text as string) : (entry.transcription_text ?? "");
}

// The name of the action that processed the entry, "IA" when no configured action has
// its key, nothing for an entry that is not processed.
export function actionBadge(entry: HistoryEntry, actions: readonly PostProcessAction[]): string | undefined {
  if (!isProcessed(entry)) return undefined;
  return actions.find((a) => a.key === entry.post_process_action_key)?.name ?? "IA";
}

function startOfDay(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The entry's local calendar day against today's: whole days apart, rounded so that a
// day of 23 or 25 hours still counts as one.
export function dayGroup(timestampSeconds: number, now: Date): DayGroup {
  const days = Math.round((startOfDay(now) - startOfDay(new Date(timestampSeconds * 1000))) / 86_400_000);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days <= 6) return "week";
  return "older";
}

export function groupEntries(entries: readonly HistoryEntry[], now: Date): { group: DayGroup; entries: HistoryEntry[] }[] {
  const buckets = new Map<DayGroup, HistoryEntry[]>(DAY_GROUPS.map((g) => [g, []]));
  for (const entry of entries) buckets.get(dayGroup(entry.timestamp, now))!.push(entry);
  return DAY_GROUPS.filter((g) => buckets.get(g)!.length > 0).map((group) => ({ group, entries: buckets.get(group)! }));
}

// The header's title: the normalised text, cut to 77 characters and "..." when longer
// than 80. Characters are code points, so a cut never splits a surrogate pair.
export function entryTitle(text: string): string {
  const chars = Array.from(normaliseText(text));
  if (chars.length <= TITLE_MAX) return chars.join("");
  return chars.slice(0, TITLE_MAX - 3).join("").trimEnd() + "...";
}

export function filterEntries(entries: readonly HistoryEntry[], filter: HistoryFilter, search: string): HistoryEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (filter === "favoris" && !e.saved) return false;
    if (!needle) return true;
    return (
      (e.transcription_text ?? "").toLowerCase().includes(needle) ||
      (e.post_processed_text ?? "").toLowerCase().includes(needle)
    );
  });
}

// Newest first; used when an entry comes back after an undo or a failed deletion.
export function withEntry(entries: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [...entries.filter((e) => e.id !== entry.id), entry].sort((a, b) => b.timestamp - a.timestamp);
}

export const pad2 = (n: number) => String(n).padStart(2, "0");

export function clockTime(timestampSeconds: number): string {
  const d = new Date(timestampSeconds * 1000);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// The player's time: two-digit minutes and seconds; a negative or unknown time "0:00".
export function playerTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

export interface WaveBar {
  value: number;
  height: number;
}

// A fixed pseudo-waveform from the file name: a 31-multiplier hash, then a linear
// congruential sequence, both wrapping as signed 32-bit integers.
export function waveform(fileName: string): WaveBar[] {
  let h = 0;
  for (let i = 0; i < fileName.length; i++) h = (Math.imul(31, h) + fileName.charCodeAt(i)) | 0;
  const bars: WaveBar[] = [];
  for (let i = 0; i < WAVEFORM_BARS; i++) {
    h = (Math.imul(1664525, h) + 1013904223) | 0;
    const p = (h >>> 0) / 4294967296;
    const envelope = 0.35 + 0.65 * Math.sin((Math.PI * i) / WAVEFORM_BARS);
    const value = 0.15 + envelope * p * 0.85;
    bars.push({ value, height: Math.max(3, Math.round(value * 26)) });
  }
  return bars;
}

export type ConfidenceTone = "high" | "normal" | "medium" | "low";

export function confidenceTone(confidence: number): ConfidenceTone {
  if (confidence >= 0.9) return "high";
  if (confidence >= 0.75) return "normal";
  if (confidence >= 0.55) return "medium";
  return "low";
}

export const percent = (value: number) => `${Math.round(value * 100)}%`;

// The names of the engines a stored confidence can come from, by the start of the
// payload's `engine` ("parakeet-v3", "whisper-…").
const ENGINE_NAMES: readonly [prefix: string, name: string][] = [
  ["parakeet", "Parakeet"],
  ["whisper", "Whisper"],
];

// The overall confidence line of an entry: it names the engine that produced the entry,
// and names none when the payload's engine is one this page does not know.
export function confidenceLine(engine: TranscriptionConfidencePayload["engine"] | null, overall: number): { key: string; values: Record<string, string> } {
  const id = typeof engine === "string" ? engine.trim().toLowerCase() : "";
  const name = ENGINE_NAMES.find(([prefix]) => id.startsWith(prefix))?.[1];
  const values: Record<string, string> = { overall: percent(overall) };
  if (name === "Whisper") return { key: "settings.history.whisperConfidence", values };
  if (name) return { key: "settings.history.engineConfidence", values: { ...values, engine: name } };
  return { key: "settings.history.confidence", values };
}

// Error answers of the post-processing actions that mean no language model is set up.
export function needsModel(error: unknown): boolean {
  if (error === "NO_AI_MODEL_CONFIGURED") return true;
  if (typeof error !== "string") return false;
  const lower = error.toLowerCase();
  return lower.includes("no provider") || lower.includes("no model") || lower.includes("api");
}

export type ExportFormat = "txt" | "csv" | "md" | "json";
export const EXPORT_FILTERS: readonly { name: string; format: ExportFormat }[] = [
  { name: "Texte", format: "txt" },
  { name: "CSV", format: "csv" },
  { name: "Markdown", format: "md" },
  { name: "JSON", format: "json" },
];

// The default file name carries today's date in UTC.
export function exportFileName(now: Date): string {
  return `quillora-history-${now.toISOString().slice(0, 10)}.txt`;
}

// The format follows the chosen name's extension, lower-cased; a name without one is
// text. Any other extension is asked for as it is, and the backend refuses it: a file
// named .pdf never gets plain text written into it.
export function exportFormat(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  const ext = dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
  return ext === "" ? "txt" : ext;
}

// The backend's answer for a format the history is not written in.
export function isRefusedExportFormat(error: unknown): boolean {
  return typeof error === "string" && error.toLowerCase().startsWith("unsupported export format");
}
