// Each screen shown once in English and once in French: a line that reads the same in both is
// either a name (the product's, a key's, a version, the user's own things, the sign-in
// portal's fixed texts) or a text that did not follow the language. The table of lines and
// identical lines per screen is printed at the end.
import { act } from "react";
import { afterAll, afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { LOG_RECORDS, NAMES as FIXED_NAMES, PORTAL_TEXTS, SAME_IN_BOTH } from "./fixedTexts";
import { shownTexts, type Lang } from "../test/pageTexts";
import { agentPanelPage, LANGS, mainPage, PILL, pillPage, SECTIONS, unmountScreen, until, walkOnboarding } from "../test/screens";
import { MODEL, FOLDER, USER_TEXTS } from "../test/screens";

vi.setConfig({ testTimeout: 90_000 });
afterEach(unmountScreen);

// The names a screen may show the same in both languages.
// A fixed text with {{values}} as a pattern.
const asPattern = (text: string) =>
  /\{\{/.test(text) ? new RegExp(`^${text.split(/\{\{\s*\w+\s*\}\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".+?")}$`, "s") : text;

const NAMES: (string | RegExp)[] = [
  ...[...FIXED_NAMES, ...PORTAL_TEXTS, ...LOG_RECORDS, ...SAME_IN_BOTH].map(asPattern),
  // The fixture's own things: microphones, dictionary, custom words, actions and their
  // prompts, the history entry and its words, the model and its folder.
  "USB Conference Microphone",
  "Built-in Audio",
  "quilora",
  '"quilora"',
  ...USER_TEXTS,
  ..."Dear team, the budget is confirmed.".split(" "),
  "What is on my calendar?",
  "Two calls this afternoon.",
  "Parakeet V3",
  "Parakeet V3 - 478 MB",
  MODEL,
  FOLDER,
  "parakeet-tdt-0.6b-v3-int8",
  // The backend's own identifiers shown as they are: the support snapshot's id and state.
  /^snap_\d{8}_\d{2}h\d{2}_[0-9a-z]{6}$/,
  "idle",
];

const named = (text: string) => NAMES.some((n) => (typeof n === "string" ? n === text : n.test(text)));

type Screen = () => Promise<Element>;

const section = (name: string, page: string, open: (h: HTMLElement) => Promise<void>, patch?: Record<string, unknown>) =>
  (lang: Lang) => async () => {
    const { host } = await mainPage(lang, true, patch);
    await act(async () => void window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: name })));
    await until(() => !!host.querySelector(`[data-testid="section-${page}"]`));
    await open(host);
    return host;
  };

const onboardingStep = (step: string) => (lang: Lang) => async () => {
  const { host } = await mainPage(lang, false);
  let lines: Element | null = null;
  await walkOnboarding(host, (name) => {
    if (name === step) lines = host.cloneNode(true) as Element;
  });
  expect(lines, step).not.toBeNull();
  return lines!;
};

const SCREENS: [name: string, screen: (lang: Lang) => Screen][] = [
  ...["setup", "permissions", "shortcut", "ready"].map((s): [string, (lang: Lang) => Screen] => [`onboarding ${s}`, onboardingStep(s)]),
  ...SECTIONS.map(([name, page, open, patch], i): [string, (lang: Lang) => Screen] => [
    i === 4 || i === 6 ? `${name} (no model yet)` : name,
    section(name, page, open, patch),
  ]),
  ...PILL.map(([state, events]): [string, (lang: Lang) => Screen] => [`pill: ${state}`, (lang) => () => pillPage(lang, events)]),
  ["agent panel", (lang) => () => agentPanelPage("What is on my calendar?", "Two calls this afternoon.", lang)],
  [
    "sign-in portal",
    (lang) => async () => {
      vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 401 })));
      onTestFinished(() => void vi.unstubAllGlobals());
      return (await mainPage(lang, false, { get_secure_auth_token: null, get_secure_auth_session: null }, "https://api.example.test")).host;
    },
  ],
];

const table: string[] = [];
afterAll(() => {
  console.log(["screen | lines en | lines fr | identical lines | identical outside the names", ...table].join("\n"));
});

describe("the lines a screen shows the same in English and French", () => {
  it.each(SCREENS)("%s", async (name, screen) => {
    const lines: Record<string, string[]> = {};
    for (const lang of LANGS) {
      const host = await screen(lang)();
      lines[lang] = shownTexts(host).map((t) => t.text);
      unmountScreen();
    }
    const english = new Set(lines.en);
    const identical = lines.fr.filter((t) => english.has(t));
    const stray = [...new Set(identical.filter((t) => !named(t)))];
    table.push(`${name} | ${lines.en.length} | ${lines.fr.length} | ${identical.length} | ${stray.length}`);
    expect(stray).toEqual([]);
  });
});
