import type { Translator } from "../lib/userFacingError";

// The translation module. The tables and the language switch grow with the
// localisation work; until then every key shows its built-in default.
export const t: Translator = (key, options) => options?.defaultValue ?? key;

export async function syncLanguageWithSettings(): Promise<void> {}
