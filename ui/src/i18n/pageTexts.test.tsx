// Every screen of the main page, the pill and the agent panel, in both languages: each text a
// person reads (element text and the spoken attributes) is a text of that language's table,
// one of the fixed texts, or the screen's own data. A text of the other language, or one
// written into a component or a rule file, fails the screen. French texts also keep the
// space French puts before ":", ";", "!" and "?".
import { act } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { FIXED_TEXTS } from "./fixedTexts";
import { shownTexts, textMatcher, typographyFaults, type Lang } from "../test/pageTexts";
import {
  agentPanelPage,
  FOLDER,
  HISTORY,
  LANGS,
  mainPage,
  MISSING_MODEL,
  MODEL,
  PILL,
  pillPage,
  SECTIONS,
  unmountScreen,
  until,
  USER_TEXTS,
  walkOnboarding,
} from "../test/screens";

// A loaded machine takes its time over the first render of each page's modules.
vi.setConfig({ testTimeout: 60_000 });

afterEach(unmountScreen);

// What the screens show of the user's own things: names, texts and values the fixture holds.
const DATA: (string | RegExp)[] = [
  "USB Conference Microphone",
  "Built-in Audio",
  "quilora",
  '"quilora"',
  "idle",
  // The support page's snapshot id: made of its time and random characters.
  /^snap_\d{8}_\d{2}h\d{2}_[0-9a-z]{6}$/,
  "Quillora",
  ...USER_TEXTS,
  "Parakeet V3",
  "Parakeet",
  "Ctrl",
  "Space",
  "Ctrl + Space",
  "English",
  "Français",
  "Auto",
  "French",
  "Parakeet V3 - 478 MB",
  "0.7.25",
  MODEL,
  FOLDER,
  "parakeet-tdt-0.6b-v3-int8",
  // The entry's words, each shown with its own confidence.
  ..."Dear team, the budget is confirmed.".split(" "),
];

// The history's dates, as the page's language writes them.
const dates = (lang: Lang) =>
  HISTORY.map((e) =>
    new Intl.DateTimeFormat(lang, { weekday: "short", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(
      new Date(e.timestamp * 1000),
    ),
  );

// What a screen shows that is none of its language's texts, and its typography faults.
function faultsOf(lang: Lang, screen: Element) {
  const matcher = textMatcher(lang, [...FIXED_TEXTS, ...DATA, ...dates(lang)]);
  const texts = shownTexts(screen);
  return {
    foreign: texts.filter((t) => !matcher(t.text) && !(t.whole !== undefined && matcher(t.whole))).map((t) => t.text),
    typography: lang === "fr" ? typographyFaults(screen, DATA) : [],
  };
}

describe.each(LANGS)("every text of the main page in %s", (lang) => {
  it("onboarding's steps", async () => {
    const { host } = await mainPage(lang, false);
    const seen: Record<string, ReturnType<typeof faultsOf>> = {};
    const steps = await walkOnboarding(host, (name) => void (seen[name] = faultsOf(lang, host)));
    expect(steps).toEqual(["setup", "permissions", "shortcut", "ready"]);
    for (const [name, faults] of Object.entries(seen)) expect(faults, name).toEqual({ foreign: [], typography: [] });
  });

  it.each(SECTIONS)("the %s section", async (section, page, open, patch) => {
    const { host } = await mainPage(lang, true, patch);
    await act(async () => void window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: section })));
    await until(() => !!host.querySelector(`[data-testid="section-${page}"]`));
    expect(host.querySelector(`[data-testid="section-${page}"]`)).not.toBeNull();
    await open(host);
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });
});

describe.each(LANGS)("the pages of fixed texts in %s", (lang) => {
  it("the sign-in portal of a program with an account service", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 401 })));
    onTestFinished(() => void vi.unstubAllGlobals());
    const { host } = await mainPage(lang, false, { get_secure_auth_token: null, get_secure_auth_session: null }, "https://api.example.test");
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });

  it("the agent panel with an answer", async () => {
    const host = await agentPanelPage("What is on my calendar?", "Two calls this afternoon.", lang);
    const matcher = textMatcher(lang, [...FIXED_TEXTS, "What is on my calendar?", "Two calls this afternoon."]);
    expect(shownTexts(host).filter((t) => !matcher(t.text)).map((t) => t.text)).toEqual([]);
  });
});

describe.each(LANGS)("every notice in %s", (lang) => {
  it("the main window telling that no speech model is installed", async () => {
    const { backend, host } = await mainPage(lang, true);
    const payload = { code: "SPEECH_MODEL_MISSING", stage: "model", message: MISSING_MODEL, recoverable: false, operation_id: 3 };
    await act(async () => backend.emit("runtime-error", payload));
    await until(() => (host.textContent ?? "").includes(FOLDER));
    expect(host.textContent).toContain(FOLDER);
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });

  // The pill in each of its states that has words, from the same tables.
  it.each(PILL)("the pill: %s", async (_state, events) => {
    const host = await pillPage(lang, events);
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });
});
