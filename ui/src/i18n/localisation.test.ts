import { describe, expect, it, vi } from "vitest";
import { createLocalisation, resolveLanguage, type TableLoader } from "./index";
import { actionableText, tipFor } from "./runtimeErrors";
import en from "./locales/en";
import fr from "./locales/fr";
import { frenchSpacingFaults } from "../test/pageTexts";

function leafKeys(table: unknown, prefix = ""): string[] {
  if (typeof table !== "object" || table === null) return [prefix];
  return Object.entries(table).flatMap(([k, v]) => leafKeys(v, prefix ? `${prefix}.${k}` : k));
}

function setup(appLanguage: unknown = undefined, bridge = true) {
  const frLoader = vi.fn<TableLoader>(async () => ({ default: fr }));
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd !== "get_app_settings") throw "Command not found";
    return { app_language: appLanguage };
  });
  const loc = createLocalisation({
    loaders: { fr: frLoader },
    document,
    invoke,
    bridgePresent: () => bridge,
    logger: { warn: vi.fn() },
  });
  return { loc, frLoader, invoke };
}

describe("language resolution", () => {
  it.each([
    ["en", "en"],
    ["FR", "fr"],
    ["fr-CA", "fr"],
    ["en-GB", "en"],
    ["de", undefined],
    ["", undefined],
    [undefined, undefined],
  ])("%s resolves to %s", (code, want) => {
    expect(resolveLanguage(code)).toBe(want);
  });
});

describe("both tables", () => {
  it("hold one key set with non-empty texts", () => {
    expect(leafKeys(fr).sort()).toEqual(leafKeys(en).sort());
    for (const key of leafKeys(fr)) {
      const value = key.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], fr);
      expect(typeof value === "string" && value.length > 0, key).toBe(true);
    }
  });
});

describe("texts that name another text", () => {
  it.each([
    ["en", en],
    ["fr", fr],
  ] as const)("%s: the history's recordings note names the settings switch by its name in the same table", (_lang, table) => {
    expect(table.settings.history.recordingsOff).toContain(table.settings.keepRecordings.title);
  });
});

describe("each table's typography", () => {
  const texts = (table: unknown) => leafKeys(table).map((key) => [key, key.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], table) as string] as const);

  it("French sets a space before every \":\", \";\", \"!\" and \"?\"", () => {
    expect(texts(fr).filter(([, text]) => frenchSpacingFaults(text).length > 0)).toEqual([]);
  });

  it("English sets none", () => {
    expect(texts(en).filter(([, text]) => /\s[:;!?](\s|$)/.test(text))).toEqual([]);
  });

  it.each([
    ["Profil: Seul", [":"]],
    ["Ça marche! Vraiment?", ["!", "?"]],
    ["Profil : Seul ; ça marche ! Vraiment ?", []],
    ["à 14:05, voir https://example.com/aide ou ${output}", []],
  ])("judges %j", (text, marks) => {
    expect(frenchSpacingFaults(text).map((m) => m.slice(-1))).toEqual(marks);
  });
});

describe("language switching", () => {
  it("loads French once, follows a regional settings value, and marks the document", async () => {
    const { loc, frLoader } = setup("fr-BE");
    expect(loc.i18n.language).toBe("en");
    await loc.syncLanguageFromSettings();
    expect(loc.i18n.language).toBe("fr");
    expect(loc.t("sidebar.settings")).toBe("Paramètres");
    expect(document.documentElement.getAttribute("lang")).toBe("fr");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
    await loc.changeAppLanguage("fr");
    expect(frLoader).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an unsupported language", "de", true],
    ["an empty language", "", true],
    ["no bridge", "fr", false],
  ])("keeps English with %s", async (_name, language, bridge) => {
    const { loc, frLoader, invoke } = setup(language, bridge);
    await loc.syncLanguageFromSettings();
    expect(loc.i18n.language).toBe("en");
    expect(frLoader).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenCalledTimes(bridge ? 1 : 0);
  });

  it("logs and keeps the language when the settings cannot be read", async () => {
    const logger = { warn: vi.fn() };
    const loc = createLocalisation({
      loaders: {},
      document,
      invoke: async () => {
        throw new Error("bridge down");
      },
      bridgePresent: () => true,
      logger,
    });
    await loc.syncLanguageFromSettings();
    expect(loc.i18n.language).toBe("en");
    expect(logger.warn).toHaveBeenCalledWith("Failed to sync language from settings:", expect.any(Error));
  });

  it("answers en for a supported language without a table", async () => {
    const { loc } = setup();
    const bare = createLocalisation({ loaders: {}, document, bridgePresent: () => false });
    expect(await bare.ensureLanguageResources("fr")).toBe("en");
    expect(await loc.ensureLanguageResources("fr")).toBe("fr");
  });
});

// The backend's two texts for a missing model: with the folder it looked in, and without.
const MISSING_IN_FOLDER =
  'No speech model is installed. Put the files of parakeet-tdt-0.6b-v3-int8 in /home/ann/.local/share/com.quillora.desktop/models/parakeet (see "Installing the speech model by hand" in the README), then dictate again.';
const MISSING_ANYWHERE = 'No speech model is installed. See "Installing the speech model by hand" in the README.';
// The page quotes with typographic quotes.
const curly = (text: string) => text.replace(/"([^"]*)"/g, "\u201c$1\u201d");

describe("runtime error texts", () => {
  it.each([
    // language, code, message, expected
    ["en", "out_of_memory", "oom", "Not enough memory. Close other applications and try again."],
    ["fr", "out_of_memory", "oom", fr.errors.actionable.outOfMemory],
    [
      "en",
      "recordings_unwritable",
      "Recordings cannot be saved: Failed to create WAV file in /x: Not a directory",
      "Recordings cannot be saved: the recordings folder cannot be written. Your dictations are kept in history without their audio.",
    ],
    ["en", "no_speech_detected", "", "No usable speech was detected. Try again a little closer to the microphone, or check the selected input."],
    ["fr", "no_speech_detected", "", fr.errors.actionable.noSpeechDetected],
    ["en", "MIC_NOT_FOUND", "x", "Microphone could not be accessed. Check your system audio settings."],
    ["en", "paste_failed", "Window lost focus", "Window lost focus — the text is kept in your history."],
    ["en", "something_new", "raw", "shown text"],
    // The missing model: the folder the backend names, in the page's language.
    ["en", "SPEECH_MODEL_MISSING", MISSING_IN_FOLDER, curly(MISSING_IN_FOLDER)],
    [
      "fr",
      "SPEECH_MODEL_MISSING",
      MISSING_IN_FOLDER,
      "Aucun modèle vocal n'est installé. Placez les fichiers de parakeet-tdt-0.6b-v3-int8 dans /home/ann/.local/share/com.quillora.desktop/models/parakeet (voir « Installing the speech model by hand » dans le README), puis dictez à nouveau.",
    ],
    ["en", "SPEECH_MODEL_MISSING", MISSING_ANYWHERE, curly(MISSING_ANYWHERE)],
    ["fr", "SPEECH_MODEL_MISSING", MISSING_ANYWHERE, "Aucun modèle vocal n'est installé. Voir « Installing the speech model by hand » dans le README."],
  ])("%s %s", async (lang, code, message, want) => {
    const { loc } = setup();
    await loc.changeAppLanguage(lang);
    expect(actionableText(loc.t, code, message, "shown text")).toBe(want);
  });

  it("gives tips in the page's language, and none for codes without one", async () => {
    const { loc } = setup();
    expect(tipFor(loc.t, "NO_SPEECH_DETECTED")).toMatch(/^Tip: if this keeps happening/);
    await loc.changeAppLanguage("fr");
    expect(tipFor(loc.t, "NO_SPEECH_DETECTED")).toBe(fr.hints.runtime.noSpeechDetected);
    expect(tipFor(loc.t, "out_of_memory")).toBeUndefined();
  });
});
