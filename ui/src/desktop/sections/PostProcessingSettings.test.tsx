import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { installBackend, PageHost } from "../../test/page";
import { unnamedControls } from "../../test/a11y";
import { HINT_KEY, HINT_WINDOW_MS } from "./postprocessing/actionRules";

// The first render of a test loads the section's modules, which a loaded machine takes its time over.
vi.setConfig({ testTimeout: 30_000 });

type Action = { key: number; name: string; prompt: string; description?: string | null };
const ACTIONS: Action[] = [
  { key: 4, name: "Weekly summary", prompt: "Summarise ${output}" },
  { key: 1, name: "CRM note", prompt: "Write a note from ${output}" },
  { key: 2, name: "Follow-up email", prompt: "Draft a follow-up from ${output}" },
];

let page: PageHost;
let backend: ReturnType<typeof installBackend>;
let stored: Action[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  stored = structuredClone(ACTIONS);
  const find = (key: unknown) => stored.findIndex((a) => a.key === key);
  backend = installBackend({
    get_app_settings: () => ({ post_process_actions: structuredClone(stored), post_process_enabled: true, post_process_provider_id: "quillora-cloud" }),
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    add_post_process_action: (a: Record<string, unknown>) => {
      if (find(a.key) >= 0) throw `Action with key ${a.key} already exists`;
      const made = { key: a.key as number, name: a.name as string, prompt: a.prompt as string, description: null };
      stored.push(made);
      return made;
    },
    update_post_process_action: (a: Record<string, unknown>) => {
      const i = find(a.key);
      if (i < 0) throw `Action with key ${a.key} not found`;
      stored[i] = { ...stored[i], name: a.name as string, prompt: a.prompt as string };
      return null;
    },
    delete_post_process_action: (a: Record<string, unknown>) => {
      if (find(a.key) < 0) throw `Action with key ${a.key} not found`;
      stored = stored.filter((x) => x.key !== a.key);
      return null;
    },
  });
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  page = new PageHost();
});

afterEach(() => {
  page.unmount();
  errors.mockRestore();
  vi.useRealTimers();
  delete window.__QUILLORA__;
});

const settle = async () => {
  for (let i = 0; i < 8; i++) await act(async () => void (await Promise.resolve()));
};

async function mount() {
  const { settingsStore } = await import("../../stores/settingsStore");
  await settingsStore().getState().initialize();
  const { default: Page } = await import("./PostProcessingSettings");
  await page.render(<Page />);
  await settle();
  backend.invoke.mockClear();
}

// The program serves its account service's address with the page; empty means none.
function serveAccountService(address: string) {
  const meta = document.createElement("meta");
  meta.setAttribute("name", "quillora-account-service");
  meta.setAttribute("content", address);
  document.head.appendChild(meta);
  return meta;
}

const q = <T extends Element = HTMLElement>(sel: string) => page.q<T>(sel);
const click = async (sel: string) => {
  await act(async () => q(sel).click());
  await settle();
};
const editor = () => ({
  key: q<HTMLSelectElement>('[data-testid="editor-key"]')?.value,
  name: q<HTMLInputElement>('[data-testid="editor-name"]')?.value,
  prompt: q<HTMLTextAreaElement>('[data-testid="editor-prompt"]')?.value,
});
const chooseKey = async (key: number) => {
  const select = q<HTMLSelectElement>('[data-testid="editor-key"]');
  await act(async () => {
    select.value = String(key);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
};

describe("post-processing slots", () => {
  it.each([
    ["without an account service", "", true],
    ["with an account service", "https://api.example.test", false],
  ])("%s, says whether the actions can run, tells how to run them only where they can, the team heading in the page's language", async (_n, address, unavailable) => {
    const meta = serveAccountService(address);
    try {
      await mount();
      expect(q('[data-testid="actions-unavailable"]')?.textContent ?? null).toBe(
        unavailable ? "Actions need the account service's AI provider, which this build does not have: they are not available here." : null,
      );
      // A first visit: the hint's time, but no Ctrl and a number where nothing runs.
      expect(q('[data-testid="actions-hint"]')?.textContent ?? null).toBe(
        unavailable ? null : "Press Ctrl and a number while you dictate to run an action on your recap.",
      );
      if (unavailable) expect(q('[data-testid="team-templates"] h3').textContent).toBe("Team templates");
    } finally {
      meta.remove();
    }
  });

  it("names every control for assistive technology, the editor included", async () => {
    await mount();
    await click('[data-testid="edit-action"]');
    expect(unnamedControls(page.host)).toEqual([]);
  });

  it("shows the actions by key with their templates, and opens new actions at free keys", async () => {
    await mount();
    const filled = [...page.host.querySelectorAll<HTMLElement>('[data-filled="true"]')].map((b) => b.dataset.testid);
    expect(filled).toEqual(["slot-1", "slot-2", "slot-4"]);
    expect(q('[data-testid="slot-1"]').textContent).toContain("Note");
    expect(q('[data-testid="slot-2"]').textContent).not.toContain("Note");
    expect(q('[data-testid="inspector"]').textContent).toContain("Ctrl + 1");

    await click('[data-testid="slot-3"]');
    expect(editor()).toEqual({ key: "3", name: "", prompt: "" });
    expect(q('[data-testid="action-editor"] h3').textContent).toBe("Add Action");

    await click('[data-testid="slot-4"]');
    expect(q('[data-testid="inspector"]').textContent).toContain("Prepares a concise account or customer summary.");
    await click('[data-testid="duplicate-action"]');
    expect(editor()).toEqual({ key: "3", name: "Weekly summary Copy", prompt: "Summarise ${output}" });
    expect(q<HTMLButtonElement>('[data-testid="editor-save"]').disabled).toBe(false);
  });

  it("adds at slot 3 with the trimmed texts and selects it", async () => {
    await mount();
    await click('[data-testid="slot-3"]');
    expect(q<HTMLButtonElement>('[data-testid="editor-save"]').disabled).toBe(true);
    const set = (sel: string, proto: object, value: string) => {
      const el = q<HTMLInputElement>(sel);
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    await act(async () => set('[data-testid="editor-name"]', HTMLInputElement.prototype, "  Cleanup "));
    await act(async () => set('[data-testid="editor-prompt"]', HTMLTextAreaElement.prototype, " Fix grammar "));
    await click('[data-testid="editor-save"]');
    expect(backend.calls("add_post_process_action")).toEqual([{ key: 3, name: "Cleanup", prompt: "Fix grammar", model: null, providerId: null }]);
    expect(q('[data-testid="action-editor"]')).toBeNull();
    expect(q('[data-testid="slot-3"]').getAttribute("aria-pressed")).toBe("true");
  });
});

describe("changing an action's key", () => {
  it("adds at the new key before deleting the old one", async () => {
    await mount();
    await click('[data-testid="slot-2"]');
    await click('[data-testid="edit-action"]');
    await chooseKey(5);
    await click('[data-testid="editor-save"]');
    expect(backend.invoke.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ["add_post_process_action", { key: 5, name: "Follow-up email", prompt: "Draft a follow-up from ${output}", model: null, providerId: null }],
      ["delete_post_process_action", { key: 2 }],
      ["get_app_settings", {}],
    ]);
    expect(stored.map((a) => a.key).sort()).toEqual([1, 4, 5]);
    expect(q('[data-testid="slot-5"]').getAttribute("aria-pressed")).toBe("true");
  });

  it("loses nothing when the add is refused, and keeps the editor open", async () => {
    await mount();
    backend.handlers.add_post_process_action = () => {
      throw "Settings could not be saved";
    };
    await click('[data-testid="slot-2"]');
    await click('[data-testid="edit-action"]');
    await chooseKey(5);
    await click('[data-testid="editor-save"]');
    expect(backend.calls("delete_post_process_action")).toEqual([]);
    expect(stored.map((a) => a.key).sort()).toEqual([1, 2, 4]);
    expect(errors).toHaveBeenCalledWith("Failed to save action:", "Settings could not be saved");
    expect(editor().key).toBe("5");
  });

  it("selects the first other action after deleting the selected one", async () => {
    await mount();
    await click('[data-testid="slot-2"]');
    await click('[data-testid="delete-action"]');
    expect(stored.map((a) => a.key)).toEqual([4, 1]);
    expect(q('[data-testid="slot-1"]').getAttribute("aria-pressed")).toBe("true");
  });
});

describe("actions hint", () => {
  it.each<[string, number | null, boolean]>([
    ["shows on the first visit", null, true],
    ["shows inside 48 hours", HINT_WINDOW_MS - 1, true],
    ["is gone after 48 hours", HINT_WINDOW_MS, false],
  ])("%s", async (_n, age, shown) => {
    const now = 1_800_000_000_000;
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"], now });
    if (age !== null) localStorage.setItem(HINT_KEY, String(now - age));
    const meta = serveAccountService("https://api.example.test");
    onTestFinished(() => meta.remove());
    await mount();
    expect(!!q('[data-testid="actions-hint"]')).toBe(shown);
    expect(localStorage.getItem(HINT_KEY)).toBe(String(age === null ? now : now - age));
    if (shown) {
      await act(async () => void vi.advanceTimersByTime(age === null ? HINT_WINDOW_MS : 1));
      expect(q('[data-testid="actions-hint"]')).toBeNull();
    }
  });
});
