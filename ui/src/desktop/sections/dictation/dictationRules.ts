// What the dictation section derives from the settings, and its small state machines.
import type { DictionaryEntry } from "../../../lib/bindings";
import type { AudioDevice } from "../../../stores/settingsStore";
import { displayParts } from "../../settings/shortcutKeys";

export type StartMethod = "toggle" | "push_to_talk" | "always_on";

// Each card says what the method does; its words come from the tables
// (settings.dictation.methods.<id>). Always on starts and stops with the shortcut as Toggle
// does, and keeps the microphone open between dictations.
export const START_METHODS: readonly { id: StartMethod; title: string; descriptionKey: string }[] = [
  { id: "toggle", title: "Toggle", descriptionKey: "settings.dictation.methods.toggle" },
  { id: "push_to_talk", title: "Push to talk", descriptionKey: "settings.dictation.methods.push_to_talk" },
  { id: "always_on", title: "Always on", descriptionKey: "settings.dictation.methods.always_on" },
];

// Short labels in the hero: fixed English, except push-to-talk's, which the tables hold
// (a key, shown through the translator).
export const SHORT_METHOD_LABELS: Readonly<Record<StartMethod, { text: string } | { key: string }>> = {
  push_to_talk: { key: "settings.dictation.holdShort" },
  always_on: { text: "Always on" },
  toggle: { text: "Toggle" },
};

export function shortMethodLabel(method: StartMethod, t: (key: string) => string): string {
  const label = SHORT_METHOD_LABELS[method];
  return "key" in label ? t(label.key) : label.text;
}

export const TRANSCRIPTION_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: "auto", label: "Auto" },
  { value: "en", label: "English" },
  { value: "fr", label: "French" },
];

type Settings = Record<string, unknown> | null | undefined;

// `recording_mode` when set; otherwise push-to-talk unless `push_to_talk` is false, then
// always-on when `always_on_microphone` is true, else toggle.
export function effectiveStartMethod(settings: Settings): StartMethod {
  const mode = settings?.recording_mode;
  if (mode === "toggle" || mode === "push_to_talk" || mode === "always_on") return mode;
  if (settings?.push_to_talk === true || settings?.push_to_talk === undefined || settings?.push_to_talk === null)
    return "push_to_talk";
  if (settings?.always_on_microphone === true) return "always_on";
  return "toggle";
}

// The key caps of a shortcut text; an empty text shows Ctrl + Space.
export function shortcutCaps(binding: unknown): string[] {
  return typeof binding === "string" && binding ? displayParts(binding) : ["Ctrl", "Space"];
}

export function transcribeBinding(settings: Settings): string {
  const bindings = settings?.bindings as Record<string, { current_binding?: unknown }> | undefined;
  const current = bindings?.transcribe?.current_binding;
  return typeof current === "string" ? current : "";
}

export function displayedMicrophone(settings: Settings, devices: readonly AudioDevice[]): string {
  const index = settings?.selected_microphone_index;
  if (index === "default" || index === undefined || index === null)
    return devices.find((d) => d.is_default)?.name ?? "Default microphone";
  return devices.find((d) => d.index === index)?.name ?? "Microphone";
}

export const MENU_LABEL_LIMIT = 20;

// Cut to 20 characters (code points) followed by "…".
export function menuLabel(name: string): string {
  const chars = Array.from(name);
  return chars.length > MENU_LABEL_LIMIT ? chars.slice(0, MENU_LABEL_LIMIT).join("") + "…" : name;
}

export function autoInsertOn(settings: Settings): boolean {
  const method = settings?.paste_method ?? "ctrl_v";
  return method !== "none";
}

export function spokenLanguage(settings: Settings): string {
  const value = settings?.selected_language;
  return typeof value === "string" ? value : "en";
}

export const BOTH_FIELDS_REQUIRED = "Les deux champs sont requis.";
export const ADD_FAILED = "Erreur lors de l'ajout.";

// The entry to add, or the error to show instead.
export function replacementToAdd(from: string, to: string): { from: string; to: string } | { error: string } {
  const heard = from.trim();
  const replacement = to.trim();
  if (!heard || !replacement) return { error: BOTH_FIELDS_REQUIRED };
  return { from: heard, to: replacement };
}

// The error line of a failed add: the backend's text when it is one.
export function addErrorText(error: unknown): string {
  return typeof error === "string" ? error : ADD_FAILED;
}

export type LevelTone = "red" | "green" | "accent" | "muted";
// The level's word, shown through the tables (settings.dictation.level.<word>).
export type LevelWord = "unknown" | "low" | "good" | "high" | "unavailable";
export const levelKey = (word: LevelWord) => `settings.dictation.level.${word}`;

export interface LevelState {
  width: number;
  label: LevelWord;
  tone: LevelTone;
  events: number;
}

// Nothing measured yet: the word says so until the first label is due.
export const LEVEL_IDLE: LevelState = { width: 0, label: "unknown", tone: "muted", events: 0 };
export const LEVEL_UNAVAILABLE: LevelState = { ...LEVEL_IDLE, label: "unavailable", tone: "red" };
export const LABEL_EVERY = 20;

function average(levels: readonly number[]): number {
  if (!Array.isArray(levels)) return 0;
  const numbers = levels.filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  return numbers.length ? numbers.reduce((a, b) => a + b, 0) / numbers.length : 0;
}

// One "mic-level" event: the gauge follows at once, the label every 20th event.
export function nextLevel(state: LevelState, payload: readonly number[]): LevelState {
  const avg = average(payload);
  const events = state.events + 1;
  const width = Math.max(0, Math.min(100, avg * 260));
  if (events % LABEL_EVERY !== 0) return { ...state, width, events };
  if (avg < 0.08) return { width, events, label: "low", tone: "red" };
  if (avg < 0.55) return { width, events, label: "good", tone: "green" };
  return { width, events, label: "high", tone: "accent" };
}

export type { DictionaryEntry };

export const PREVIEW_ENTRIES = 6;
