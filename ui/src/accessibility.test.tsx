// Every screen in both languages passes an accessibility audit (axe-core): one main landmark
// and all content inside landmarks, headings in order under one first-level heading,
// landmarks told apart by their names, every control named. Colour contrast needs a real
// engine's layout and styles; the desktop test audits it in WebKit.
import { act } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { audit } from "./test/axe";
import { agentPanelPage, click, FOLDER, LANGS, mainPage, MISSING_MODEL, PILL, pillPage, SECTIONS, unmountScreen, until, walkOnboarding } from "./test/screens";

vi.setConfig({ testTimeout: 60_000 });

afterEach(unmountScreen);

// The rules axe cannot decide without layout (colours, a name's shown text) and the one it
// always hands to a person (a field with several labels).
const UNDECIDED_HERE = ["color-contrast", "label-content-name-mismatch", "form-field-multiple-labels"];

describe.each(LANGS)("the audit of every screen in %s", (lang) => {
  // Each step is audited as it shows; each step, the first included, has taken the focus to
  // its heading, and so has the home once "Enter Quillora" is pressed: the next Tab goes on
  // from the content rather than through the title bar.
  it("onboarding's steps, and where each leaves the focus", async () => {
    const { host } = await mainPage(lang, false);
    const found: Record<string, { violations: string[]; focus: string }> = {};
    const focusNow = () => {
      const focused = document.activeElement as HTMLElement | null;
      return focused?.tagName === "H1" && focused.tabIndex === -1 && host.querySelector("main h1") === focused ? "heading" : focused?.tagName ?? "none";
    };
    const steps = await walkOnboarding(host, async (name) => {
      found[name] = { violations: (await audit()).violations, focus: focusNow() };
    });
    await click(host.querySelector('[data-testid="onboarding-finish"]'), "Enter Quillora");
    await until(() => host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen") === "shell" && !!host.querySelector("main h1"));
    found.home = { violations: (await audit()).violations, focus: focusNow() };
    expect(steps).toEqual(["setup", "permissions", "shortcut", "ready"]);
    expect(found).toEqual({
      setup: { violations: [], focus: "heading" },
      permissions: { violations: [], focus: "heading" },
      shortcut: { violations: [], focus: "heading" },
      ready: { violations: [], focus: "heading" },
      home: { violations: [], focus: "heading" },
    });
  });

  it.each(SECTIONS)("the %s section", async (section, page, open, patch) => {
    const { host } = await mainPage(lang, true, patch);
    await act(async () => void window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: section })));
    await until(() => !!host.querySelector(`[data-testid="section-${page}"]`));
    await open(host);
    const { violations, undecided } = await audit();
    expect(violations).toEqual([]);
    // What jsdom leaves undecided is only what needs drawing, which the tour judges in
    // WebKit, or what axe always leaves to a person.
    expect(undecided.filter((rule) => !UNDECIDED_HERE.includes(rule))).toEqual([]);
  });

  it("the main window with a notice shown", async () => {
    const { backend, host } = await mainPage(lang, true);
    const payload = { code: "SPEECH_MODEL_MISSING", stage: "model", message: MISSING_MODEL, recoverable: false, operation_id: 3 };
    await act(async () => backend.emit("runtime-error", payload));
    await until(() => !!host.querySelector('[data-testid="toast"]') && (host.textContent ?? "").includes(FOLDER));
    expect(host.querySelector('[data-testid="toast"]')).not.toBeNull();
    expect((await audit()).violations).toEqual([]);
  });

  it.each(PILL)("the pill: %s", async (_state, events) => {
    await pillPage(lang, events);
    expect((await audit()).violations).toEqual([]);
  });

  it("the sign-in portal of a program with an account service", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 401 })));
    onTestFinished(() => void vi.unstubAllGlobals());
    await mainPage(lang, false, { get_secure_auth_token: null, get_secure_auth_session: null }, "https://api.example.test");
    expect((await audit()).violations).toEqual([]);
  });

  it("the agent panel with an answer", async () => {
    await agentPanelPage("What is on my calendar?", "Two calls this afternoon.", lang);
    expect((await audit()).violations).toEqual([]);
  });
});
