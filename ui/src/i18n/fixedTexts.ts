// The texts the pages show as given, in one language, outside the translation tables: each has
// one form whatever the interface language. Everything else a component shows comes from the
// English and French tables. A text with a {{value}} stands for every text with something in
// its place.

// The sign-in portal's texts: the portal is written in French, in every interface language.
export const PORTAL_TEXTS: readonly string[] = [
  "Parle, Quillora écrit. Tes comptes rendus d'appel prêts en quelques secondes.",
  "Bon retour.",
  "Crée ton compte.",
  "Se connecter",
  "Créer un compte",
  "Email",
  "Mot de passe",
  "Mot de passe oublié ?",
  "Créer mon compte",
  "En continuant, tu acceptes les",
  "Conditions",
  "et la",
  "Politique de confidentialité",
  "Besoin d'aide ?",
  "Contacter le support",
];

// Names: the product's and its service's, a key as its cap shows it, a version number, and a
// model with its size (the size's unit comes from the tables).
export const NAMES: readonly string[] = ["Quillora", "Quillora Cloud", "Ctrl", "Space", "Shift", "Alt", "Ctrl + {{key}}", "v{{version}}", "{{model}} - {{size}}"];

// The program's own records, shown as its log writes them for support to read: the recent
// events' lines and the errors' codes.
export const LOG_RECORDS: readonly string[] = [
  "snapshot captured id={{id}} v{{version}}",
  "lifecycle.{{state}}",
  "lifecycle.{{state}} — {{detail}}",
  "[{{stage}}] {{code}}: {{message}}",
  "OK",
  "INFO",
  "WARN",
  "ERR",
];

export const FIXED_TEXTS: readonly string[] = [...NAMES, ...PORTAL_TEXTS, ...LOG_RECORDS];

// What a screen may show the same in English and French besides the fixed texts: the
// language names each language gives itself, the log's file name, the marker a prompt holds
// for the dictated text, and the few words French writes exactly as English does.
export const SAME_IN_BOTH: readonly string[] = [
  "English",
  "Français",
  "quillora.log",
  "${output}",
  "Notifications",
  "Version",
  "Microphone",
];
