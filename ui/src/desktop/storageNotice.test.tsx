import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBackend } from "../test/testBackend";
import { installBackend, mountPage, unmountPage } from "../test/page";
import { localPageAnswers } from "../test/answers";
import { storageFullFolder } from "../i18n/runtimeErrors";

// The backend's own message (dictation_pipeline.cpp, storage_full_message).
const FOLDER = "/home/ann/.local/share/com.quillora.desktop: archive";
const MESSAGE = `No space left in ${FOLDER}: dictations are pasted but no longer kept in history until space is freed`;
const STORAGE_FULL = { code: "STORAGE_FULL", stage: "system", message: MESSAGE, recoverable: true, operation_id: null, device_name: null, model_id: null, timestamp_ms: 1 };

const PAGE_TEXT = {
  en: `History not saved No space left in ${FOLDER}: your dictations are pasted but no longer kept in history until space is freed.`,
  fr: `Historique non enregistré Plus de place dans ${FOLDER} : vos dictées sont collées mais ne sont plus gardées dans l'historique tant que de la place n'est pas libérée.`,
};
const PILL_TEXT = {
  en: `Not kept in history: no space left in ${FOLDER}`,
  fr: `Non gardée dans l'historique : plus de place dans ${FOLDER}`,
};

describe("the folder of a full-disk message", () => {
  it.each([
    [MESSAGE, FOLDER],
    ["No space left in the data folder: dictations are pasted but no longer kept in history until space is freed", "the data folder"],
    ["disk full", "disk full"],
    ["", ""],
  ])("%s", (message, folder) => expect(storageFullFolder(message)).toBe(folder));
});

let host: HTMLDivElement | undefined;
afterEach(() => {
  unmountPage();
  host = undefined;
  vi.unstubAllGlobals();
});

async function settle(ready: () => boolean) {
  const end = Date.now() + 20000;
  while (!ready() && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 10)));
  for (let i = 0; i < 10; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

// The main window without an account service, on onboarding or (first run done) the shell.
async function mainWindow(language: "en" | "fr", onboarded: boolean) {
  vi.resetModules();
  localStorage.clear();
  if (onboarded) localStorage.setItem("qx.firstRunCompleted.local", "1");
  document.head.querySelector('meta[name="quillora-account-service"]')?.remove();
  const backend = installBackend(localPageAnswers());
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 500 })));
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
  await (await import("../i18n")).changeAppLanguage(language);
  const { default: App } = await import("./App");
  ({ host } = await mountPage(<App />));
  const want = onboarded ? "shell" : "onboarding";
  await settle(() => host!.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen") === want);
  expect(host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen")).toBe(want);
  return backend;
}

const toasts = () =>
  [...host!.querySelectorAll('[data-testid="toast"] .qx-toast-body')].map((t) => `${t.querySelector("strong")?.textContent} ${t.querySelector("p")?.textContent}`);

describe("a dictation not kept for lack of space", () => {
  it.each([
    ["en", false],
    ["fr", false],
    ["en", true],
    ["fr", true],
  ] as const)("is told once in %s (shell: %s), naming the folder", async (language, onboarded) => {
    const backend = await mainWindow(language, onboarded);
    // The backend tells it once; one event, one notice, whichever page listens.
    await act(async () => backend.emit("runtime-error", STORAGE_FULL));
    expect(toasts()).toEqual([PAGE_TEXT[language]]);
  });

  it.each(["en", "fr"] as const)("is shown on the pill in %s", async (language) => {
    vi.resetModules();
    const i18n = await import("../i18n");
    await i18n.changeAppLanguage(language);
    const { RecordingOverlay } = await import("../overlay/RecordingOverlay");
    const { pillDeps } = await import("../overlay/overlayState");
    const backend = fakeBackend();
    const texts = { t: i18n.t, sync: async () => {}, cancel: async () => {} };
    const deps = { ...pillDeps(() => 1000, async () => texts), listen: backend.listen as never };
    ({ host } = await mountPage(<RecordingOverlay deps={deps} />));
    await act(async () => backend.emit("show-overlay", { state: "error", code: "STORAGE_FULL", message: MESSAGE }));
    await settle(() => host!.querySelector<HTMLElement>("[data-testid=recording-overlay]")?.dataset.visible === "true");
    expect(host.querySelector("[data-testid=overlay-text]")?.textContent).toBe(PILL_TEXT[language]);
  });
});
