// What the dictation section derives from the settings, and its small state machines.
import type { DictionaryEntry } from "../../../lib/bindings";
import type { AudioDevice } from "../../../stores/settingsStore";
import { displayParts } from "../../settings/shortcutKeys";

export type StartMethod = "toggle" | "push_to_talk" | "always_on";

// Each card's title and what the method does come from the tables
// (settings.dictation.startMethod.<id>, settings.dictation.methods.<id>). Always on starts and
// stops with the shortcut as Toggle does, and keeps the microphone open between dictations.
export const START_METHODS: readonly { id: StartMethod; titleKey: string; descriptionKey: string }[] = [
  { id: "toggle", titleKey: "settings.dictation.startMethod.toggle", descriptionKey: "settings.dictation.methods.toggle" },
  { id: "push_to_talk", titleKey: "settings.dictation.startMethod.push_to_talk", descriptionKey: "settings.dictation.methods.push_to_talk" },
  { id: "always_on", titleKey: "settings.dictation.startMethod.always_on", descriptionKey: "settings.dictation.methods.always_on" },
];

// The hero's short label of each method: push-to-talk's is shorter than its card's title.
export const SHORT_METHOD_KEYS: Readonly<Record<StartMethod, string>> = {
  push_to_talk: "settings.dictation.holdShort",
  always_on: "settings.dictation.startMethod.always_on",
  toggle: "settings.dictation.startMethod.toggle",
};

export function shortMethodLabel(method: StartMethod, t: (key: string) => string): string {
  return t(SHORT_METHOD_KEYS[method]);
}

export const TRANSCRIPTION_LANGUAGES: readonly { value: string; labelKey: string }[] = [
  { value: "auto", labelKey: "settings.dictation.spokenLanguage.auto" },
  { value: "en", labelKey: "settings.dictation.spokenLanguage.en" },
  { value: "fr", labelKey: "settings.dictation.spokenLanguage.fr" },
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

// A microphone as the section names it: a device by its own name, or one of the section's
// words (the device that follows the system's choice, none marked default, an unknown one).
export type MicrophoneLabel = { name: string } | { key: string };
const MIC_KEYS = "settings.dictation.microphone.";

export function deviceLabel(device: AudioDevice): MicrophoneLabel {
  return device.index === "default" ? { key: `${MIC_KEYS}systemDefault` } : { name: device.name };
}

export function displayedMicrophone(settings: Settings, devices: readonly AudioDevice[]): MicrophoneLabel {
  const index = settings?.selected_microphone_index;
  if (index === "default" || index === undefined || index === null) {
    const device = devices.find((d) => d.is_default);
    return device ? deviceLabel(device) : { key: `${MIC_KEYS}defaultMicrophone` };
  }
  const device = devices.find((d) => d.index === index);
  return device ? deviceLabel(device) : { key: `${MIC_KEYS}unknownMicrophone` };
}

export const microphoneText = (label: MicrophoneLabel, t: (key: string) => string) => ("name" in label ? label.name : t(label.key));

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

export const BOTH_FIELDS_REQUIRED = "settings.dictation.replacements.bothRequired";
export const ADD_FAILED = "settings.dictation.replacements.addFailed";

// The entry to add, or the key of the error to show instead.
export function replacementToAdd(from: string, to: string): { from: string; to: string } | { error: string } {
  const heard = from.trim();
  const replacement = to.trim();
  if (!heard || !replacement) return { error: BOTH_FIELDS_REQUIRED };
  return { from: heard, to: replacement };
}

// The error line of a failed add: the backend's text when it is one, else the section's own.
export function addErrorText(error: unknown, t: (key: string) => string): string {
  return typeof error === "string" ? error : t(ADD_FAILED);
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
