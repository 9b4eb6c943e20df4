import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { invoke as bridgeInvoke, currentBridge, isBridgeReady } from "../lib/bridge";
import { createCommands } from "../lib/bindings";
import type { InvokeFn } from "../lib/commands";
import type { Translator } from "../lib/userFacingError";
import en, { type TranslationTable } from "./locales/en";

export interface SupportedLanguage {
  code: string;
  name: string;
  nativeName: string;
  priority: number;
  direction: "ltr" | "rtl";
}

export const SUPPORTED_LANGUAGES: readonly SupportedLanguage[] = [
  { code: "en", name: "English", nativeName: "English", priority: 1, direction: "ltr" },
  { code: "fr", name: "French", nativeName: "Français", priority: 2, direction: "ltr" },
];

// Lower-cased exact code first, then the part before the first "-"; undefined when
// the language is not supported.
export function resolveLanguage(code: string | null | undefined): string | undefined {
  if (typeof code !== "string") return undefined;
  const lower = code.toLowerCase();
  const exact = SUPPORTED_LANGUAGES.find((l) => l.code === lower);
  if (exact) return exact.code;
  const base = lower.split("-")[0];
  return SUPPORTED_LANGUAGES.find((l) => l.code === base)?.code;
}

export function getLanguageDirection(code: string): "ltr" | "rtl" {
  return SUPPORTED_LANGUAGES.find((l) => l.code === resolveLanguage(code))?.direction ?? "ltr";
}

export type TableLoader = () => Promise<{ default: TranslationTable }>;

export interface LocalisationOptions {
  loaders?: Record<string, TableLoader>;
  document?: Document;
  invoke?: InvokeFn;
  bridgePresent?: () => boolean;
  logger?: Pick<Console, "warn">;
}

export interface Localisation {
  i18n: I18n;
  t: Translator;
  ensureLanguageResources(code: string): Promise<string>;
  changeAppLanguage(code: string): Promise<string>;
  syncLanguageFromSettings(): Promise<void>;
}

const defaultLoaders: Record<string, TableLoader> = {
  fr: () => import("./locales/fr"),
};

// One translation instance per page: English first, French added when first needed.
export function createLocalisation(options: LocalisationOptions = {}): Localisation {
  const loaders = options.loaders ?? defaultLoaders;
  const doc = options.document ?? (typeof document !== "undefined" ? document : undefined);
  const logger = options.logger ?? console;
  const api = createCommands(options.invoke ?? bridgeInvoke);
  const bridgePresent = options.bridgePresent ?? (() => isBridgeReady(currentBridge()));

  const instance = i18next.createInstance();
  instance.use(initReactI18next);
  void instance.init({
    resources: { en: { translation: en } },
    lng: "en",
    fallbackLng: "en",
    initAsync: false,
    // Values end up in text nodes only, never parsed as markup.
    interpolation: { escapeValue: false },
    returnNull: false,
  });

  const applyDocument = (code: string) => {
    if (!doc) return;
    doc.documentElement.setAttribute("dir", getLanguageDirection(code));
    doc.documentElement.setAttribute("lang", code);
  };
  applyDocument("en");
  instance.on("languageChanged", applyDocument);

  const ensureLanguageResources = async (code: string): Promise<string> => {
    const resolved = resolveLanguage(code) ?? "en";
    if (instance.hasResourceBundle(resolved, "translation")) return resolved;
    const loader = loaders[resolved];
    if (!loader) return "en";
    const table = await loader();
    instance.addResourceBundle(resolved, "translation", table.default, true, true);
    return resolved;
  };

  const changeAppLanguage = async (code: string): Promise<string> => {
    const resolved = await ensureLanguageResources(code);
    if (instance.language !== resolved) await instance.changeLanguage(resolved);
    return resolved;
  };

  const syncLanguageFromSettings = async (): Promise<void> => {
    if (!bridgePresent()) return;
    try {
      const result = await api.getAppSettings();
      if (result.status !== "ok") return;
      const wanted = result.data?.app_language;
      if (typeof wanted !== "string" || wanted === "") return;
      const resolved = resolveLanguage(wanted);
      if (resolved) await changeAppLanguage(resolved);
    } catch (error) {
      logger.warn("Failed to sync language from settings:", error);
    }
  };

  const t: Translator = (key, opts) => instance.t(key, opts as Record<string, unknown>) as string;
  return { i18n: instance, t, ensureLanguageResources, changeAppLanguage, syncLanguageFromSettings };
}

const page = createLocalisation();

export const i18n = page.i18n;
export const t = page.t;
export const ensureLanguageResources = page.ensureLanguageResources;
export const changeAppLanguage = page.changeAppLanguage;
export const syncLanguageFromSettings = page.syncLanguageFromSettings;
// The name the main page's start-up calls.
export const syncLanguageWithSettings = page.syncLanguageFromSettings;
