import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBackend, mountPage, unmountPage } from "../test/page";
import { localPageAnswers } from "../test/answers";
import { portalMessage, submitDisabled, CONFIRM_TOO_SHORT, PASSWORD_TOO_SHORT, type PortalForm } from "../auth/portalRules";

describe("portal form", () => {
  const base: PortalForm = { mode: "signup", email: "a@b.c", password: "secret", confirm: "secret", loading: false, submitting: false, error: "server says no" };
  it.each<[string, Partial<PortalForm>, boolean, string | null]>([
    ["a complete new account", {}, false, "server says no"],
    ["a five-character password", { password: "12345", confirm: "" }, true, PASSWORD_TOO_SHORT],
    ["a short confirmation", { confirm: "12345" }, true, CONFIRM_TOO_SHORT],
    ["different passwords", { confirm: "secrez" }, true, "mismatch"],
    ["an empty confirmation", { confirm: "" }, true, "server says no"],
    ["a blank e-mail", { email: "   " }, true, "server says no"],
    ["sign-in with a short password", { mode: "signin", password: "1", confirm: "" }, false, "server says no"],
    ["sign-in while submitting", { mode: "signin", submitting: true }, true, "server says no"],
    ["sign-in while loading", { mode: "signin", loading: true }, true, "server says no"],
  ])("%s", (_n, patch, disabled, message) => {
    const form = { ...base, ...patch };
    expect(submitDisabled(form)).toBe(disabled);
    expect(portalMessage(form, "mismatch")).toBe(message);
  });
});

const session = { token: "t1", refresh_token: "r1", user: { id: "u1", email: "ann@example.com", name: "Ann" } };

// The program serves its account service's address with the page; empty means none.
function serveAccountService(address: string) {
  document.head.querySelector('meta[name="quillora-account-service"]')?.remove();
  const meta = document.createElement("meta");
  meta.setAttribute("name", "quillora-account-service");
  meta.setAttribute("content", address);
  document.head.appendChild(meta);
}

// The page's backend, the network and a root to render into, as each test starts them.
let root: Root;
let host: HTMLDivElement;
let backend: ReturnType<typeof installBackend>;
let fetchMock: ReturnType<typeof vi.fn>;
async function startPage(address: string, handlers: Record<string, unknown>, answer: (url: string, init: RequestInit) => Promise<Response>) {
  vi.resetModules();
  localStorage.clear();
  serveAccountService(address);
  backend = installBackend(handlers);
  fetchMock = vi.fn(answer);
  vi.stubGlobal("fetch", fetchMock);
  ({ host, root } = await mountPage());
}

function stopPage() {
  unmountPage();
  vi.unstubAllGlobals();
}

// Types the account's e-mail and password into the portal's form.
async function typeSignIn(host: HTMLElement) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    for (const [name, value] of [["email", "ann@example.com"], ["password", "pw"]]) {
      const input = host.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
  });
}

describe("main application", () => {
  beforeEach(() =>
    startPage(
      "https://api.example.test",
      {
        get_app_settings: { transcription_engine_mode: "groq_cloud", selected_language: "fr", bindings: {} },
        get_default_settings: {},
        check_custom_sounds: { start: false, stop: false },
        get_available_microphones: [],
        get_available_output_devices: [],
        get_secure_auth_token: null,
        get_secure_auth_session: null,
        set_secure_auth_token: null,
        set_secure_auth_session: null,
        clear_secure_auth_token: null,
        clear_secure_auth_session: null,
      },
      async (url: string) => {
        if (url.endsWith("/auth/login")) return new Response(JSON.stringify(session), { status: 200 });
        return new Response(JSON.stringify({ error: "nope" }), { status: 401 });
      },
    ),
  );

  afterEach(stopPage);

  const settle = async () => {
    for (let i = 0; i < 10; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  // Lazily loaded modules arrive in real time, later on a loaded machine: wait for the
  // state itself (bounded), then settle what follows it.
  const until = async (ready: () => boolean) => {
    const end = Date.now() + 20000;
    while (!ready() && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 10)));
    await settle();
  };
  const screen = () => host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen");
  // The page, in `language` when given, on its portal.
  const openPortal = async (language?: string) => {
    if (language) await (await import("../i18n")).changeAppLanguage(language);
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => screen() === "portal");
  };

  it("goes from the portal to the shell when an existing account signs in", async () => {
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => host.querySelector('[data-testid="portal"]') !== null);
    expect(host.querySelector('[data-testid="portal"]')).not.toBeNull();

    const set = (name: string, value: string) => {
      const input = host.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await act(async () => {
      set("email", " ann@example.com ");
      set("password", "pw");
    });
    const submit = host.querySelector<HTMLButtonElement>('[data-testid="portal-submit"]')!;
    expect(submit.disabled).toBe(false);
    await act(async () => submit.click());
    await until(() => host.querySelector('[aria-current="page"]') !== null);

    expect(fetchMock.mock.calls[0][0]).toMatch(/\/auth\/login$/);
    expect(JSON.parse((fetchMock.mock.calls[0][1] as RequestInit).body as string)).toEqual({ email: "ann@example.com", password: "pw" });
    expect(host.querySelector('[data-testid="main-shell"]')).not.toBeNull();
    expect(backend.calls("set_secure_auth_token")).toContainEqual({ token: "t1" });
    expect(host.querySelector('[aria-current="page"]')?.getAttribute("data-section")).toBe("dictee");
  });

  it.each([
    ["en", "Cannot connect. Check your internet access, then try again."],
    ["fr", "Connexion impossible. Vérifiez internet, puis réessayez."],
  ])("tells in %s that the account service cannot be reached, not the web view's \"Load failed\"", async (language, said) => {
    await (await import("../i18n")).changeAppLanguage(language);
    fetchMock.mockImplementation(async () => {
      throw new TypeError("Load failed");
    });
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => host.querySelector('[data-testid="portal"]') !== null);
    await typeSignIn(host);
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="portal-submit"]')!.click());
    await until(() => host.querySelector('[data-testid="portal-message"]') !== null);
    expect(host.querySelector('[data-testid="portal-message"]')?.textContent).toBe(said);
  });

  it.each([
    ["en", "Quillora is still running", "Quillora keeps running for your dictation shortcut."],
    ["fr", "Quillora est toujours actif", "Quillora reste actif pour votre raccourci de dictée."],
  ])("says in %s, on the portal as well, that a window minimised for want of a tray keeps Quillora running", async (language, title, said) => {
    await openPortal(language);
    await act(async () => backend.emit("main-window-minimised-without-tray"));
    await until(() => host.querySelector('[data-testid="toast"]') !== null);
    const toasts = [...host.querySelectorAll('[data-testid="toast"]')];
    expect(toasts).toHaveLength(1);
    expect(toasts[0].querySelector("strong")?.textContent).toBe(title);
    expect(toasts[0].textContent).toContain(said);
    // The window is minimised meanwhile: the notice waits for the user.
    await act(async () => new Promise((r) => setTimeout(r, 4500)));
    expect(host.querySelectorAll('[data-testid="toast"]')).toHaveLength(1);
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="toast"] button')!.click());
    expect(host.querySelectorAll('[data-testid="toast"]')).toHaveLength(0);
  });

  it("says on the portal too where a dictation went that Quillora's own window kept from being pasted", async () => {
    await openPortal();
    await act(async () =>
      backend.emit("paste-failed", {
        reason: "Failed to paste transcription: Quillora's own window has the focus; the text was not pasted",
        copied_to_clipboard: false,
        text: "hello",
      }),
    );
    await until(() => host.querySelector('[data-testid="toast"]') !== null);
    const toasts = [...host.querySelectorAll('[data-testid="toast"]')];
    expect(toasts).toHaveLength(1);
    expect(toasts[0].getAttribute("data-kind")).toBe("warning");
    expect(toasts[0].querySelector("strong")?.textContent).toBe("Not pasted: Quillora's window had the focus");
    expect(toasts[0].textContent).toContain("the text is in your history; your clipboard was not changed.");
  });

  it("opens the shell on the section asked for before it was there, and only that once", async () => {
    await openPortal();
    // The tray's "Settings..." while the page was still on the portal.
    await act(async () => backend.emit("navigate-to-section", "settings"));
    await typeSignIn(host);
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="portal-submit"]')!.click());
    // Settings has no button of its own in the shell's list, so none is the current page:
    // the shell's main area is what shows up.
    await until(() => host.querySelector('[data-testid="main-shell"] main') !== null);
    expect(host.querySelector("main")?.getAttribute("data-section")).toBe("settings");
    // Asked for while the shell is there, a section is the shell's own to show.
    await act(async () => backend.emit("navigate-to-section", "history"));
    await until(() => host.querySelector("main")?.getAttribute("data-section") === "history");
  });

  it.each([
    ["en", "Nothing to copy yet", "Your history is empty: dictate something first"],
    ["fr", "Rien à copier pour l'instant", "L'historique est vide : dictez d'abord quelque chose"],
  ])("says in %s, on any screen, that the tray's copy found an empty history", async (language, title, said) => {
    await openPortal(language);
    await act(async () => backend.emit("nothing-to-copy"));
    await until(() => host.querySelector('[data-testid="toast"]') !== null);
    const toasts = [...host.querySelectorAll('[data-testid="toast"]')];
    expect(toasts).toHaveLength(1);
    expect(toasts[0].getAttribute("data-kind")).toBe("info");
    expect(toasts[0].querySelector("strong")?.textContent).toBe(title);
    expect(toasts[0].textContent).toContain(said);
  });

  it("restores a stored sign-in, then leaves for the portal when the cloud reports the session expired", async () => {
    backend.handlers.get_secure_auth_token = "t1";
    backend.handlers.get_secure_auth_session = JSON.stringify({ ...session, token: null, refresh_token: null });
    let status = 200;
    fetchMock.mockImplementation(async (url: string) =>
      url.endsWith("/auth/session") ? new Response(JSON.stringify(session), { status }) : new Response("{}", { status: 404 }),
    );
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => screen() === "shell");
    expect(host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen")).toBe("shell");

    status = 401;
    await act(async () => backend.emit("quillora:cloud-session-expired"));
    await until(() => screen() === "portal" && (host.textContent ?? "").includes("Your session has expired"));
    expect(host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen")).toBe("portal");
    expect(host.textContent).toContain("Your session has expired");
    expect(backend.calls("clear_secure_auth_token").length).toBeGreaterThan(0);
  });

  it("signs in from a deep link once and tells the backend", async () => {
    fetchMock.mockImplementation(async (url: string, init: RequestInit) =>
      url.endsWith("/auth/session") && (init.headers as Record<string, string>).Authorization === "Bearer dl"
        ? new Response(JSON.stringify({ ...session, token: "dl" }), { status: 200 })
        : new Response("{}", { status: 401 }),
    );
    await openPortal();
    await act(async () => {
      backend.emit("deep-link-auth", "dl");
      backend.emit("deep-link-auth", "dl");
    });
    await until(() => screen() === "shell");
    expect(host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen")).toBe("shell");
    expect(window.__QUILLORA__!.emit).toHaveBeenCalledExactlyOnceWith("desktop-auth-ready", undefined);
    expect(fetchMock.mock.calls.filter((c) => String(c[0]).endsWith("/auth/session"))).toHaveLength(1);
  });
});

describe("main application without an account service", () => {
  beforeEach(() =>
    startPage(
      "",
      {
        ...localPageAnswers(),
        suspend_binding: null,
        resume_binding: null,
        change_binding: { success: true, binding: null, error: null },
        set_model: null,
      },
      async () => new Response("{}", { status: 500 }),
    ),
  );

  afterEach(() => {
    stopPage();
    document.head.querySelector('meta[name="quillora-account-service"]')?.remove();
  });

  const until = async (ready: () => boolean) => {
    const end = Date.now() + 20000;
    while (!ready() && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 10)));
    for (let i = 0; i < 10; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  const screen = () => host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen");

  it("opens on onboarding at the first start, never on the portal, and asks no account service", async () => {
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => screen() === "onboarding");
    expect(screen()).toBe("onboarding");
    expect(host.querySelector('[data-testid="portal"]')).toBeNull();
    // The hand-installed model is there: no install step.
    expect(host.querySelector('[data-testid="onboarding"]')?.getAttribute("data-step")).toBe("setup");
    const steps = [...host.querySelectorAll('[data-testid="onboarding"] ol li')].map((li) => li.textContent);
    expect(steps).toEqual(["Setup", "Permissions", "Shortcut", "Ready"]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(backend.calls("get_secure_auth_token")).toHaveLength(0);
  });

  it("walks onboarding in French without an English word, Back on the same row as the step's buttons", async () => {
    await (await import("../i18n")).changeAppLanguage("fr");
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => screen() === "onboarding");
    const step = () => host.querySelector('[data-testid="onboarding"]')?.getAttribute("data-step");
    const press = async (text: string) => {
      const button = [...host.querySelectorAll<HTMLButtonElement>('[data-testid="onboarding"] section button')].find((b) => b.textContent?.includes(text));
      expect(button, text).toBeDefined();
      await act(async () => button!.click());
      await until(() => true);
    };
    await press("Seul");
    await press("Continuer");
    expect(step()).toBe("permissions");
    await press("Continuer");
    expect(step()).toBe("shortcut");
    const shown = host.querySelector('[data-testid="onboarding"]')?.textContent ?? "";
    expect(shown).toContain("Recommandé");
    expect(shown).not.toMatch(/Recommended|Custom|Back/);
    const row = host.querySelector('[data-testid="onboarding"] section .qo-actions');
    expect([...(row?.querySelectorAll("button") ?? [])].map((b) => b.textContent)).toEqual(["Retour", "Essayer", "Utiliser le raccourci par défaut"]);
  });

  it("opens on the shell once onboarding is done, with the account menu shown unavailable", async () => {
    localStorage.setItem("qx.firstRunCompleted.local", "1");
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
    const { default: App } = await import("./App");
    await act(async () => root.render(<App />));
    await until(() => screen() === "shell");
    expect(screen()).toBe("shell");
    const note = host.querySelector('[data-testid="account-menu-unavailable"]');
    expect(note?.textContent).toBe("Not available: this build has no account service.");
    // Its way to the settings stays.
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="open-settings"]')!.click());
    await until(() => host.querySelector('[data-testid="section-PreferencesSettings"]') !== null);
    expect(host.querySelector('main')?.getAttribute("data-section")).toBe("settings");
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
