import type { AppSettings } from "../../../lib/bindings";
import type { DownloadProgress, ModelInfo } from "../../../stores/modelStore";

export const LOCAL_MODEL_ID = "parakeet-tdt-0.6b-v3-multilingual";
export const MAX_CUSTOM_WORD = 50;
// The current group is the last one whose top lies at or above the scroll position plus this.
export const GROUP_OFFSET_PX = 130;
const MIB = 1048576;

export const TRANSCRIPTION_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: "auto", label: "Auto" },
  { value: "en", label: "English" },
  { value: "fr", label: "French" },
];

// The label of the spoken-language setting; the first label for any other value.
export function languageLabel(value: AppSettings["selected_language"] | null): string {
  return (TRANSCRIPTION_LANGUAGES.find((l) => l.value === (value ?? "en")) ?? TRANSCRIPTION_LANGUAGES[0]).label;
}

export function matchingLanguages(search: string) {
  const wanted = search.toLowerCase();
  return TRANSCRIPTION_LANGUAGES.filter((l) => l.label.toLowerCase().includes(wanted));
}

// Whether the Add button may be pressed for the field's text.
export function customWordAddable(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && !/\s/.test(trimmed) && trimmed.length <= MAX_CUSTOM_WORD;
}

// The word to add from the field's text, or none when it is refused.
export function customWordFrom(text: string): string | undefined {
  const word = text.trim().replace(/[<>"'&]/g, "");
  if (word === "" || /\s/.test(word) || word.length > MAX_CUSTOM_WORD) return undefined;
  return word;
}

export type CustomWordOutcome = { kind: "refused" } | { kind: "duplicate"; word: string } | { kind: "add"; words: string[] };

export function addCustomWord(list: readonly string[], text: string): CustomWordOutcome {
  const word = customWordFrom(text);
  if (!word) return { kind: "refused" };
  if (list.includes(word)) return { kind: "duplicate", word };
  return { kind: "add", words: [...list, word] };
}

export function engineIsLocal(mode: AppSettings["transcription_engine_mode"] | null): boolean {
  return mode === "local";
}

// "{size/1024 with one decimal} GB" from 1000 MB up, else "{size} MB".
export function sizeText(sizeMb: number): string {
  return sizeMb >= 1000 ? `${(sizeMb / 1024).toFixed(1)} GB` : `${sizeMb} MB`;
}

export interface EngineView {
  models: readonly ModelInfo[];
  currentModel: string;
  downloading: Readonly<Record<string, true>>;
  progress: Readonly<Record<string, DownloadProgress>>;
}

export function localDownloading(view: EngineView): boolean {
  return !!view.downloading[LOCAL_MODEL_ID];
}

function progressText(view: EngineView): string {
  const p = view.progress[LOCAL_MODEL_ID];
  const catalogue = view.models.find((m) => m.id === LOCAL_MODEL_ID)?.size_mb;
  const totalMb = p && p.total > 0 ? Math.floor(p.total / MIB) : typeof catalogue === "number" && catalogue > 0 ? catalogue : 0;
  if (totalMb > 0) return `${Math.floor((p?.downloaded ?? 0) / MIB)} MB / ${totalMb} MB`;
  return `${Math.round(p?.percentage ?? 0)}%`;
}

// The subtitle of the "Local" card.
export function localSubtitle(view: EngineView): string {
  if (localDownloading(view)) return `Preparing local model... ${progressText(view)}`;
  if (!view.currentModel) return "Local model not installed yet";
  const model = view.models.find((m) => m.id === view.currentModel);
  if (!model?.name) return "Ready";
  const size = model.size_mb;
  return typeof size === "number" && size > 0 ? `${model.name} - ${sizeText(size)}` : String(model.name);
}

// The percentage the download control shows while the local model downloads.
export function downloadPercent(view: EngineView): string {
  return `${Math.round(view.progress[LOCAL_MODEL_ID]?.percentage ?? 0)}%`;
}

// The index of the current group from the groups' tops (in scroll coordinates).
export function currentGroupIndex(tops: readonly number[], scrollTop: number): number {
  let current = 0;
  tops.forEach((top, i) => {
    if (top <= scrollTop + GROUP_OFFSET_PX) current = i;
  });
  return current;
}
