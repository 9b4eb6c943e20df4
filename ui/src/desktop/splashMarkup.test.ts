import { afterEach, describe, expect, it } from "vitest";
import mainPage from "../../desktop/index.html?raw";
import { STARTUP_TEXTS } from "../i18n/locales/startup";
import { SPLASH_STYLE_MARK, SPLASH_TEXT_MARK, withSplashTexts } from "./splashMarkup";

// The main page's HTML as the build makes it, put into the test document served in `lang`.
function served(lang: string) {
  const built = new DOMParser().parseFromString(withSplashTexts(mainPage), "text/html");
  document.documentElement.setAttribute("lang", lang);
  document.head.innerHTML = built.head.innerHTML;
  document.body.innerHTML = built.body.innerHTML;
}

const shownWords = () =>
  Array.from(document.querySelectorAll("#startup-splash-message > span"))
    .filter((span) => getComputedStyle(span).display !== "none")
    .map((span) => span.textContent);

describe("the splash's first words", () => {
  afterEach(() => {
    document.head.innerHTML = "";
    document.body.innerHTML = "";
    document.documentElement.setAttribute("lang", "en");
  });

  it("are the program's to fill: the page's language is a placeholder, the words a mark", () => {
    expect(mainPage).toContain('<html lang="__QUILLORA_PAGE_LANGUAGE__">');
    expect(mainPage).toContain(SPLASH_TEXT_MARK);
    expect(mainPage).toContain(SPLASH_STYLE_MARK);
    expect(mainPage).not.toContain(STARTUP_TEXTS.en.starting);
  });

  it.each([
    ["en", STARTUP_TEXTS.en.starting],
    ["fr", STARTUP_TEXTS.fr.starting],
    ["__QUILLORA_PAGE_LANGUAGE__", STARTUP_TEXTS.en.starting],
  ])("in a page served in %s, read %s before any script runs", (lang, words) => {
    served(lang);
    expect(shownWords()).toEqual([words]);
  });

  it("are refused a page without their places", () => {
    expect(() => withSplashTexts("<html><body></body></html>")).toThrow(/no place for the splash/);
  });
});
