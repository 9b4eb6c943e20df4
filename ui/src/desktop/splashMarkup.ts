import { STARTUP_TEXTS, type StartupLanguage } from "../i18n/locales/startup";

// The places in desktop/index.html the build fills with the splash's first words: the
// message element's content and a rule of the page's style block.
export const SPLASH_TEXT_MARK = "<!--quillora:splash-text-->";
export const SPLASH_STYLE_MARK = "/* quillora:splash-style */";

const LANGUAGES = Object.keys(STARTUP_TEXTS) as StartupLanguage[];

const escaped = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// The first words in every language, each marked with its language.
export function splashTextMarkup(): string {
  return LANGUAGES.map((l) => `<span data-splash-lang="${l}">${escaped(STARTUP_TEXTS[l].starting)}</span>`).join("");
}

// Shows the words of the document's language, before any script runs; English for a
// document in any other language.
export function splashStyle(): string {
  const others = LANGUAGES.filter((l) => l !== "en");
  const hidden = [
    ...others.map((l) => `html:not([lang="${l}"]) [data-splash-lang="${l}"]`),
    ...others.map((l) => `html[lang="${l}"] [data-splash-lang="en"]`),
  ];
  return `${hidden.join(", ")} { display: none; }`;
}

// The main page's HTML with its splash texts; a page without both marks is refused, so a
// build never ships a splash without its words.
export function withSplashTexts(html: string): string {
  if (!html.includes(SPLASH_TEXT_MARK) || !html.includes(SPLASH_STYLE_MARK))
    throw new Error("the main page has no place for the splash's texts");
  return html.replace(SPLASH_TEXT_MARK, splashTextMarkup()).replace(SPLASH_STYLE_MARK, splashStyle());
}
