export type Translator = (key: string, options?: { defaultValue?: string; [value: string]: unknown }) => string;
export type ErrorContext = "auth" | "agent" | "model" | "transcription";

export const GENERIC_FALLBACK = "Un problème est survenu. Réessayez dans un instant.";

export const USER_FACING_DEFAULTS: Record<string, string> = {
  "auth.sessionExpired": "Votre session a expiré. Reconnectez-vous pour continuer.",
  "auth.unavailable": "Indisponible : cette version n'a pas de service de compte.",
  "errors.userFacing.aiProviderMissing":
    "Activez Quillora Cloud ou configurez un modèle IA dans Actions pour utiliser cette action.",
  "errors.userFacing.emptySource": "Ajoutez d'abord du contenu ou une transcription avant de lancer cette action.",
  "errors.userFacing.itemMissing": "Cet élément n'existe plus. Rechargez la liste et réessayez.",
  "errors.userFacing.aiActionFailed": "L'action IA n'a pas pu aboutir. Vérifiez votre configuration puis réessayez.",
  "errors.userFacing.network": "Connexion impossible. Vérifiez internet, puis réessayez.",
  "errors.userFacing.microphone":
    "Quillora n'arrive pas à utiliser le microphone. Vérifiez l'autorisation et le micro sélectionné.",
  "errors.userFacing.model": "La dictée n'a pas pu être préparée. Vérifiez votre connexion et réessayez.",
  "errors.userFacing.agent": "L'assistant n'a pas pu répondre. Réessayez dans un instant.",
  "errors.userFacing.modelExtraction":
    "Le modèle a été téléchargé mais n'a pas pu être décompressé. Réessayez, ou installez-le à la main comme l'explique le README.",
  "errors.userFacing.pasteNotTaken": "La fenêtre n'a pas pris le raccourci de collage",
};

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message ?? "";
  if (typeof error === "string") return error;
  if (error && typeof error === "object") {
    const record = error as Record<string, unknown>;
    if (typeof record.message === "string") return record.message;
    if (typeof record.error === "string") return record.error;
  }
  return "";
}

const containsAny = (text: string, needles: string[]) => needles.some((n) => text.includes(n));

const TECHNICAL_WORDS = /\b(stack|traceback|panic|exception|undefined|null|nan|status|jwt|token|uuid|json|sqlite|database|http|webkit|gtk|nlohmann)\b/;
const TECHNICAL_PHRASES = ["failed to", "unable to", "could not", "cannot", "invalid state"];

export function looksTechnical(message: string): boolean {
  const lower = message.toLowerCase();
  if (/\b[a-z0-9]+(?:[._][a-z0-9]+)+\b/i.test(message)) return true; // dotted or underscored identifier
  if (/(?:^|[^A-Za-z0-9_:-])[A-Z0-9_:-]{4,}(?![A-Za-z0-9_:-])/.test(message)) return true; // a code
  if (TECHNICAL_WORDS.test(lower)) return true;
  if (containsAny(lower, TECHNICAL_PHRASES)) return true;
  if (/\b[a-z]:\\/i.test(message)) return true; // a Windows drive path
  if (/[^\s/]+\/[^\s/]+/.test(message)) return true; // two path segments
  return false;
}

// The text a user sees for an error: known kinds map to their translation keys,
// technical texts to the generic text, anything else is shown as it is.
export function userFacingError(
  error: unknown,
  t?: Translator,
  context?: ErrorContext,
  fallback: string = GENERIC_FALLBACK,
): string {
  const translate = (key: string, defaultValue = USER_FACING_DEFAULTS[key]) =>
    t ? t(key, { defaultValue }) : defaultValue;
  const generic = () => translate("errors.userFacing.generic", fallback);

  const message = messageOf(error).trim();
  const lower = message.toLowerCase();
  if (!message) return generic();
  if (message === "auth.sessionExpired" || containsAny(lower, ["session expired", "token expired", "jwt expired", "unauthorized", "401"]))
    return translate("auth.sessionExpired");
  // What needs an account in a program without an account service says just that.
  if (lower.includes("this build has no account service")) return translate("auth.unavailable");
  if (message === "NO_AI_PROVIDER_CONFIGURED" || containsAny(lower, ["no ai provider configured", "no ai model configured", "no_ai_provider_configured"]))
    return translate("errors.userFacing.aiProviderMissing");
  if (message === "MEETING_EMPTY" || message === "NOTE_EMPTY" || containsAny(lower, ["meeting_empty", "note_empty"]))
    return translate("errors.userFacing.emptySource");
  if (message === "MEETING_NOT_FOUND" || message === "NOTE_NOT_FOUND" || containsAny(lower, ["meeting_not_found", "note_not_found"]))
    return translate("errors.userFacing.itemMissing");
  // Paste keys sent to a window that never asked for the text (a terminal of no known
  // kind): the notice around it says where the text is.
  if (lower.includes("the terminal did not take"))
    return translate("errors.userFacing.pasteNotTaken");
  if (containsAny(lower, ["failed to generate", "failed to extract"])) return translate("errors.userFacing.aiActionFailed");
  // "Load failed" is how the web view's fetch reports a service it could not reach.
  if (containsAny(lower, ["network", "fetch", "connect", "connection", "timed out", "timeout", "load failed"]))
    return translate("errors.userFacing.network");
  if (containsAny(lower, ["microphone", "input device", "audio capture", "permission denied", "access denied"]))
    return translate("errors.userFacing.microphone");
  if (containsAny(lower, ["model", "download", "extract"])) return translate("errors.userFacing.model");
  if (context === "agent") return translate("errors.userFacing.agent");
  if (looksTechnical(message)) return generic();
  return message;
}

// The translation key whose built-in default is `text`, if any: a text stored in its
// built-in form is shown in the page's language.
export function userFacingKeyOf(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  return Object.keys(USER_FACING_DEFAULTS).find((key) => USER_FACING_DEFAULTS[key] === text);
}
