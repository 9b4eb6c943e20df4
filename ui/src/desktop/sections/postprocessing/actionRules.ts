// What the post-processing section derives from the actions, and the order of its saves.
import type { PostProcessAction } from "../../../lib/bindings";

// An action as the section shows and edits it.
export type ActionRecord = Pick<PostProcessAction, "key" | "name" | "prompt" | "description">;

export type TemplateId = "crm_note" | "followup_email" | "prospect_message" | "account_summary" | "cleanup";
export type Tone = "gold" | "green" | "blue" | "rose" | "lime";

export interface Template {
  id: TemplateId;
  icon: string;
  tone: Tone;
  descriptionKey: string;
  description: string;
  // Keys of the CRM note's badge, and of each template's sample dictation and its three output lines.
  badgeKey?: string;
  sampleKey: string;
  outputKeys: readonly string[];
}

const KEY_PREFIX = "settings.postProcessing.actions.templates.";

export const TEMPLATES: Readonly<Record<TemplateId, Template>> = {
  crm_note: {
    id: "crm_note",
    icon: "✎",
    tone: "gold",
    descriptionKey: `${KEY_PREFIX}candidateNote.description`,
    description: "Turns a call recap into a CRM-ready note with next steps.",
    badgeKey: `${KEY_PREFIX}candidateNote.badge`,
    sampleKey: `${KEY_PREFIX}candidateNote.sample`,
    outputKeys: [1, 2, 3].map((n) => `${KEY_PREFIX}candidateNote.output${n}`),
  },
  followup_email: {
    id: "followup_email",
    icon: "✉",
    tone: "green",
    descriptionKey: `${KEY_PREFIX}emailCandidate.description`,
    description: "Turns a call recap into a professional follow-up.",
    sampleKey: `${KEY_PREFIX}emailCandidate.sample`,
    outputKeys: [1, 2, 3].map((n) => `${KEY_PREFIX}emailCandidate.output${n}`),
  },
  prospect_message: {
    id: "prospect_message",
    icon: "➔",
    tone: "blue",
    descriptionKey: `${KEY_PREFIX}linkedinMessage.description`,
    description: "Creates a short prospect or customer message from a spoken brief.",
    sampleKey: `${KEY_PREFIX}linkedinMessage.sample`,
    outputKeys: [1, 2, 3].map((n) => `${KEY_PREFIX}linkedinMessage.output${n}`),
  },
  account_summary: {
    id: "account_summary",
    icon: "☰",
    tone: "rose",
    descriptionKey: `${KEY_PREFIX}clientSummary.description`,
    description: "Prepares a concise account or customer summary.",
    sampleKey: `${KEY_PREFIX}clientSummary.sample`,
    outputKeys: [1, 2, 3].map((n) => `${KEY_PREFIX}clientSummary.output${n}`),
  },
  cleanup: {
    id: "cleanup",
    icon: "✓",
    tone: "lime",
    descriptionKey: `${KEY_PREFIX}cleanup.description`,
    description: "Cleans up dictation without changing the meaning.",
    sampleKey: `${KEY_PREFIX}cleanup.sample`,
    outputKeys: [1, 2, 3].map((n) => `${KEY_PREFIX}cleanup.output${n}`),
  },
};

const RULES: readonly [TemplateId, readonly string[]][] = [
  ["prospect_message", ["linkedin", "prospect", "customer message", "sourcing", "outreach"]],
  ["followup_email", ["email", "mail"]],
  ["account_summary", ["account", "summary", "resume client", "client-ready"]],
  ["cleanup", ["correct", "clean", "gramma", "punctuation"]],
];

// The first rule whose word occurs in the lower-cased name and prompt; the CRM note otherwise.
export function templateOf(action: Pick<ActionRecord, "name" | "prompt">): Template {
  const text = `${action.name ?? ""} ${action.prompt ?? ""}`.toLowerCase();
  for (const [id, words] of RULES) if (words.some((w) => text.includes(w))) return TEMPLATES[id];
  return TEMPLATES.crm_note;
}

export const SLOTS = [1, 2, 3, 4, 5, 6, 7, 8, 9] as const;

// The actions the rail shows: keys 1 to 9, sorted by key.
export function visibleActions(list: readonly ActionRecord[] | null | undefined): ActionRecord[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((a) => a && Number.isInteger(a.key) && a.key >= 1 && a.key <= 9)
    .sort((a, b) => a.key - b.key);
}

export function freeKeys(actions: readonly ActionRecord[]): number[] {
  const used = new Set(actions.map((a) => a.key));
  return SLOTS.filter((k) => !used.has(k));
}

export function firstFreeKey(actions: readonly ActionRecord[]): number | undefined {
  return freeKeys(actions)[0];
}

// The selected key when an action has it, else the first action's, else the first free one, else 1.
export function selectedKey(actions: readonly ActionRecord[], wanted: number | null | undefined): number {
  if (wanted != null && actions.some((a) => a.key === wanted)) return wanted;
  return actions[0]?.key ?? firstFreeKey(actions) ?? 1;
}

export interface EditForm {
  key: number;
  name: string;
  prompt: string;
  isNew: boolean;
  previousKey?: number;
}

// The editor's key choices: the free keys, the form's key and the key it had.
export function keyChoices(actions: readonly ActionRecord[], form: EditForm): number[] {
  const keys = new Set(freeKeys(actions));
  keys.add(form.key);
  if (form.previousKey !== undefined) keys.add(form.previousKey);
  return [...keys].sort((a, b) => a - b);
}

export function canSave(form: EditForm): boolean {
  return form.name.trim() !== "" && form.prompt.trim() !== "";
}

export type SaveStep =
  | { command: "add_post_process_action"; args: { key: number; name: string; prompt: string; model: null; providerId: null } }
  | { command: "update_post_process_action"; args: { key: number; name: string; prompt: string; model: null; providerId: null } }
  | { command: "delete_post_process_action"; args: { key: number } };

// The commands of a save, in order. A changed key adds the action at its new key before
// the old one is deleted, so a refused add leaves the action where it was.
export function saveSteps(form: EditForm): SaveStep[] {
  const fields = { key: form.key, name: form.name.trim(), prompt: form.prompt.trim(), model: null, providerId: null };
  if (form.isNew) return [{ command: "add_post_process_action", args: fields }];
  if (form.previousKey !== undefined && form.previousKey !== form.key)
    return [
      { command: "add_post_process_action", args: fields },
      { command: "delete_post_process_action", args: { key: form.previousKey } },
    ];
  return [{ command: "update_post_process_action", args: fields }];
}

export const HINT_KEY = "quil_actions_hint_first_seen";
export const HINT_WINDOW_MS = 172_800_000;

export interface HintStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// Whether the hint shows now, and for how long more; the first display stores the time.
export function hintWindow(storage: HintStorage | null, now: number): { show: boolean; remainingMs: number } {
  let first: number | undefined;
  try {
    const stored = storage?.getItem(HINT_KEY);
    if (stored != null && /^\d+$/.test(stored)) first = Number(stored);
    else {
      first = now;
      storage?.setItem(HINT_KEY, String(now));
    }
  } catch {
    first = now;
  }
  const remainingMs = first + HINT_WINDOW_MS - now;
  return remainingMs > 0 ? { show: true, remainingMs } : { show: false, remainingMs: 0 };
}
