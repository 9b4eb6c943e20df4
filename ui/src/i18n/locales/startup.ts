// The start-up's texts in both languages: the splash's steps and the messages of a start
// that fails. The main page shows them before the translation tables have loaded, so they
// live in this small module of their own; both tables take them as their "bootstrap" group,
// and the page's HTML is built with the first one (see splashMarkup.ts).

export interface StartupTexts {
  // The splash's first words, in the page's HTML itself.
  starting: string;
  // The steps the splash names as the start goes on.
  connecting: string;
  loadingModules: string;
  rendering: string;
  finishing: string;
  // What a start that does not go on says.
  startupDelayed: string;
  desktopRuntimeUnavailable: string;
  criticalFallback: string;
  // What an error of the start says before the translation tables have loaded.
  startFailed: string;
}

export type StartupLanguage = "en" | "fr";

export const STARTUP_TEXTS: Readonly<Record<StartupLanguage, StartupTexts>> = {
  en: {
    starting: "Starting Quillora\u2026",
    connecting: "Connecting to desktop runtime...",
    loadingModules: "Loading app modules...",
    rendering: "Rendering interface...",
    finishing: "Finishing startup...",
    startupDelayed:
      "Quillora is taking longer than expected to start. Check the dev terminal for the underlying error.",
    desktopRuntimeUnavailable: "Quillora failed to connect to the desktop runtime. Please restart the app.",
    criticalFallback: "Quillora encountered a critical error. Please restart the app.",
    startFailed: "Quillora could not start. Please restart the app.",
  },
  fr: {
    starting: "Démarrage de Quillora\u2026",
    connecting: "Connexion au moteur de l'application...",
    loadingModules: "Chargement des modules...",
    rendering: "Affichage de l'interface...",
    finishing: "Fin du démarrage...",
    startupDelayed:
      "Quillora met plus de temps que prévu à démarrer. Consultez le terminal de développement pour voir l'erreur en cause.",
    desktopRuntimeUnavailable: "Quillora n'a pas pu se connecter au moteur de l'application. Redémarrez l'application.",
    criticalFallback: "Quillora a rencontré une erreur critique. Redémarrez l'application.",
    startFailed: "Quillora n'a pas pu démarrer. Redémarrez l'application.",
  },
};

// The language a document was served in: French when its `lang` says so (as the pages
// resolve a code: "fr", or "fr-" and a region, in any case), else English.
export function startupLanguage(lang: string | null | undefined): StartupLanguage {
  return typeof lang === "string" && /^fr(?:-|$)/i.test(lang) ? "fr" : "en";
}
