import type { AppSettings } from "../../../lib/bindings";
import type { DownloadProgress, ModelInfo } from "../../../stores/modelStore";

export const LOCAL_MODEL_ID = "parakeet-tdt-0.6b-v3-multilingual";
export const MAX_CUSTOM_WORD = 50;
// The current group is the last one whose top lies at or above the scroll position plus this.
export const GROUP_OFFSET_PX = 130;
const MIB = 1048576;

type Translate = (key: string, values?: Record<string, unknown>) => string;

export const TRANSCRIPTION_LANGUAGES: readonly string[] = ["auto", "en", "fr"];
const languageText = (value: string, t: Translate) => t(`settings.page.languages.${value}`);

// The label of the spoken-language setting; the first label for any other value.
export function languageLabel(value: AppSettings["selected_language"] | null, t: Translate): string {
  const known = TRANSCRIPTION_LANGUAGES.find((l) => l === (value ?? "en")) ?? TRANSCRIPTION_LANGUAGES[0];
  return languageText(known, t);
}

// The languages whose label, in the page's language, holds the search.
export function matchingLanguages(search: string, t: Translate): { value: string; label: string }[] {
  const wanted = search.toLowerCase();
  return TRANSCRIPTION_LANGUAGES.map((value) => ({ value, label: languageText(value, t) })).filter((l) => l.label.toLowerCase().includes(wanted));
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

// "{size/1024 with one decimal} GB" from 1000 MB up, else "{size} MB", in the page's units.
export function sizeText(sizeMb: number, t: Translate): string {
  if (sizeMb < 1000) return t("settings.engine.megabytes", { value: sizeMb });
  return t("settings.engine.gigabytes", { value: (sizeMb / 1024).toFixed(1).replace(".", t("settings.engine.decimalPoint")) });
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

function progressText(view: EngineView, t: Translate): string {
  const p = view.progress[LOCAL_MODEL_ID];
  const catalogue = view.models.find((m) => m.id === LOCAL_MODEL_ID)?.size_mb;
  const totalMb = p && p.total > 0 ? Math.floor(p.total / MIB) : typeof catalogue === "number" && catalogue > 0 ? catalogue : 0;
  if (totalMb > 0) return `${t("settings.engine.megabytes", { value: Math.floor((p?.downloaded ?? 0) / MIB) })} / ${t("settings.engine.megabytes", { value: totalMb })}`;
  return `${Math.round(p?.percentage ?? 0)}%`;
}

// The subtitle of the "Local" card.
export function localSubtitle(view: EngineView, t: Translate): string {
  if (localDownloading(view)) return t("settings.engine.preparing", { progress: progressText(view, t) });
  if (!view.currentModel) return t("settings.engine.notInstalled");
  const model = view.models.find((m) => m.id === view.currentModel);
  if (!model?.name) return t("settings.engine.ready");
  const size = model.size_mb;
  return typeof size === "number" && size > 0 ? `${model.name} - ${sizeText(size, t)}` : String(model.name);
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
