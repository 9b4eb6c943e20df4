import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../../../lib/bindings";
import { createCommands } from "../../../lib/bindings";
import { fakeBackend } from "../../../test/testBackend";
import { createHistoryPage, selectedEntry, showLoadMore } from "./historyPage";
import { LISTED_TEXT_CHARS } from "./historyRules";
import { entry } from "./testEntries";

const t = (key: string, options?: Record<string, unknown>) =>
  options && Object.keys(options).length > 0 ? `${key} ${JSON.stringify(options)}` : key;

const page = (n: number, from: number) =>
  Array.from({ length: n }, (_, i) => entry({ id: from + i, timestamp: 2_000_000_000 - (from + i) * 60 }));

function setup(table: Record<string, unknown> = {}) {
  const backend = fakeBackend({
    get_history_entries_paginated: ({ beforeId }: Record<string, unknown>) =>
      beforeId === null ? [page(30, 0), true, 0] : [page(30, 30), false, 0],
    delete_history_entry: null,
    ...table,
  });
  const toast = { success: vi.fn(), error: vi.fn(), info: vi.fn(() => "undo-toast"), dismiss: vi.fn() };
  const logger = { error: vi.fn() };
  const clipboard = vi.fn(async (_text: string) => {});
  const store = createHistoryPage({ commands: createCommands(backend.invoke), t, toast, writeClipboard: clipboard, logger });
  return { backend, toast, logger, clipboard, store, s: () => store.getState() };
}

const ids = (list: HistoryEntry[]) => list.map((e) => e.id);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("loading", () => {
  it("loads 30, then 30 more once however often asked, and a reload starts over", async () => {
    const { backend, s } = setup();
    await s().load();
    expect(s().entries).toHaveLength(30);
    expect(showLoadMore(s())).toBe(true);
    await Promise.all([s().loadMore(), s().loadMore()]);
    // The next page starts after the last entry read (by key, never by a count of rows).
    const last = page(30, 0)[29];
    expect(backend.calls("get_history_entries_paginated")).toEqual([
      { limit: 30, offset: 0, beforeTimestamp: null, beforeId: null, search: null },
      { limit: 30, offset: 0, beforeTimestamp: last.timestamp, beforeId: last.id, search: null },
    ]);
    expect(s().entries).toHaveLength(60);
    expect(s().after).toEqual({ timestamp: page(30, 30)[29].timestamp, id: 59 });
    expect(showLoadMore(s())).toBe(false);
    await s().load();
    expect([s().entries.length, s().after?.id, s().hasMore]).toEqual([30, 29, true]);
  });

  it("lists an entry once when a new dictation shifted the next page", async () => {
    const { s } = setup({
      get_history_entries_paginated: ({ beforeId }: Record<string, unknown>) =>
        beforeId === null ? [page(30, 0), true, 0] : [page(30, 29), false, 0],
    });
    await s().load();
    await s().loadMore();
    expect(new Set(ids(s().entries)).size).toBe(s().entries.length);
    expect(s().entries).toHaveLength(59);
  });

  it("searches the database once typing pauses, and load more follows the search's own pages", async () => {
    const oldest = entry({ id: 900, timestamp: 1_000, transcription_text: "the oldest says Quillora" });
    const { backend, s } = setup({
      get_history_entries_paginated: ({ search, beforeId }: Record<string, unknown>) => {
        if (search === null) return [[entry({ id: 1, transcription_text: "Call with ANN" }), entry({ id: 2, post_processed_text: "ann's recap" })], true, 0];
        return beforeId === null ? [[entry({ id: 5, transcription_text: "Quillora here" })], true, 0] : [[oldest], false, 2];
      },
    });
    await s().load();
    // Until the database answers, the loaded entries are searched and load more waits.
    s().setSearch("  quillora ");
    expect(selectedEntry(s())).toBeUndefined();
    expect(showLoadMore(s())).toBe(false);
    s().setSearch("ann");
    expect(selectedEntry(s())?.id).toBe(1);
    s().setSearch("quillora ");
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.calls("get_history_entries_paginated").slice(1)).toEqual([
      { limit: 30, offset: 0, beforeTimestamp: null, beforeId: null, search: "quillora" },
    ]);
    expect(ids(s().entries)).toEqual([5]);
    expect(showLoadMore(s())).toBe(true);
    await s().loadMore();
    expect(ids(s().entries)).toEqual([5, 900]);
    expect([showLoadMore(s()), s().unreadable]).toEqual([false, 2]);
    s().setSearch("");
    await vi.advanceTimersByTimeAsync(1000);
    expect(ids(s().entries)).toEqual([1, 2]);
    expect([showLoadMore(s()), s().unreadable]).toEqual([true, 0]);
  });

  it("loads an entry whole when its listed text was cut", async () => {
    const cut = "a".repeat(LISTED_TEXT_CHARS);
    const { backend, s } = setup({
      get_history_entries_paginated: [[entry({ id: 1, transcription_text: cut }), entry({ id: 2 })], false, 0],
      get_history_entry: ({ id }: Record<string, unknown>) => entry({ id: id as number, transcription_text: cut + " end" }),
    });
    await s().load();
    await s().ensureWhole(s().entries[1]);
    expect(backend.calls("get_history_entry")).toEqual([]);
    await s().ensureWhole(s().entries[0]);
    expect(backend.calls("get_history_entry")).toEqual([{ id: 1 }]);
    expect(s().entries[0].transcription_text).toBe(cut + " end");
  });

  it("keeps what it had and ends loading when a load fails", async () => {
    const { backend, logger, s } = setup();
    await s().load();
    backend.handlers.get_history_entries_paginated = () => {
      throw "database is locked";
    };
    await s().load();
    expect(s().entries).toHaveLength(30);
    expect(s().loading).toBe(false);
    expect(logger.error).toHaveBeenCalledWith("Failed to load history entries:", "database is locked");
  });
});

describe("deleting with undo", () => {
  async function removeSecond() {
    const env = setup();
    await env.s().load();
    env.s().select(1);
    env.s().remove(env.s().entries[1]);
    expect(ids(env.s().entries)).not.toContain(1);
    expect(env.s().selectedId).toBeNull();
    return env;
  }

  it("sends nothing when undone within the window, and puts the entry back newest first", async () => {
    const { backend, toast, s } = await removeSecond();
    expect(toast.info).toHaveBeenCalledWith("settings.history.deletedUndo", expect.objectContaining({ duration: 5000 }));
    vi.advanceTimersByTime(4999);
    const undo = toast.info.mock.calls[0] as unknown as [string, { action: { onClick: () => void } }];
    undo[1].action.onClick();
    vi.advanceTimersByTime(10_000);
    expect(backend.calls("delete_history_entry")).toEqual([]);
    expect(ids(s().entries).slice(0, 3)).toEqual([0, 1, 2]);
  });

  it("sends the deletion when the window ends", async () => {
    const { backend } = await removeSecond();
    vi.advanceTimersByTime(5000);
    expect(backend.calls("delete_history_entry")).toEqual([{ id: 1 }]);
  });

  it("sends pending deletions at once when the page is left, and never twice", async () => {
    const { backend, s } = await removeSecond();
    s().remove(s().entries[0]);
    vi.advanceTimersByTime(1000);
    s().flush();
    expect(backend.calls("delete_history_entry")).toEqual([{ id: 1 }, { id: 0 }]);
    vi.advanceTimersByTime(10_000);
    expect(backend.calls("delete_history_entry")).toHaveLength(2);
  });

  it("does not bring back a pending deletion on reload", async () => {
    const { s } = await removeSecond();
    await s().load();
    expect(ids(s().entries)).not.toContain(1);
  });

  it.each([
    ["an error answer", () => Promise.reject("Entry not found")],
    ["a thrown failure", () => Promise.reject(new Error("bridge down"))],
  ])("puts the entry back after %s", async (_name, fail) => {
    const { backend, toast, s } = await removeSecond();
    backend.handlers.delete_history_entry = fail;
    await vi.advanceTimersByTimeAsync(5000);
    expect(ids(s().entries).slice(0, 3)).toEqual([0, 1, 2]);
    expect(toast.error).toHaveBeenCalledWith("settings.history.deleteError");
  });

  it("says so, and shows no ghost, when the entry was already gone", async () => {
    const { backend, toast, s } = await removeSecond();
    backend.handlers.delete_history_entry = () => Promise.reject("Query returned no rows");
    await vi.advanceTimersByTimeAsync(5000);
    expect(ids(s().entries)).not.toContain(1);
    expect(toast.error).toHaveBeenCalledWith("settings.history.deleteError");
  });
});

describe("editing", () => {
  const original = entry({ id: 7, transcription_text: "send it to john" });
  const suggestions = [
    { from: "john", to: "Jon", count: 1, already_in_dict: false, auto_add: false },
    { from: "send", to: "Send", count: 1, already_in_dict: true, auto_add: false },
  ];

  it.each(["  send it to john \n", "   ", ""])("sends nothing for the edit %j", async (text) => {
    const { backend, s } = setup();
    s().startEdit(original);
    s().setEditText(text);
    await s().saveEdit(original);
    expect(s().editing).toBe(false);
    expect(backend.invoke).not.toHaveBeenCalled();
  });

  it("saves the trimmed text, then offers the corrections not yet in the dictionary and reloads", async () => {
    const { backend, s } = setup({ update_history_entry_text: null, analyze_correction: suggestions });
    s().startEdit(original);
    expect(s().editText).toBe("send it to john");
    s().setEditText(" send it to Jon ");
    await s().saveEdit(original);
    expect(backend.calls("update_history_entry_text")).toEqual([{ id: 7, newText: "send it to Jon" }]);
    expect(backend.calls("analyze_correction")).toEqual([{ original: "send it to john", corrected: "send it to Jon" }]);
    expect(s().suggestions.map((x) => x.from)).toEqual(["john"]);
    expect(s().editing).toBe(false);
    expect(backend.calls("get_history_entries_paginated")).toHaveLength(1);
  });

  it("reports a failed save and asks for no analysis", async () => {
    const { backend, toast, s } = setup({ update_history_entry_text: () => Promise.reject("disk full") });
    s().startEdit(original);
    s().setEditText("other");
    await s().saveEdit(original);
    expect(toast.error).toHaveBeenCalledWith("settings.history.editSaveFailed");
    expect(backend.calls("analyze_correction")).toEqual([]);
  });

  it.each<[string, boolean, boolean, boolean]>([
    // answer, accepted, the call succeeds, the suggestion stays
    ["yes", true, true, false],
    ["yes, failing", true, false, true],
    ["ignore", false, true, false],
    ["ignore, failing", false, false, false],
  ])("%s", async (_name, accept, succeeds, stays) => {
    const { backend, s } = setup({
      update_history_entry_text: null,
      analyze_correction: suggestions,
      record_correction: () => (succeeds ? 1 : Promise.reject("store failed")),
    });
    s().startEdit(original);
    s().setEditText("send it to Jon");
    await s().saveEdit(original);
    await s().answerSuggestion(s().suggestions[0], accept);
    expect(backend.calls("record_correction")).toEqual([{ from: "john", to: "Jon", addToDict: accept }]);
    expect(s().suggestions.length).toBe(stays ? 1 : 0);
  });
});

describe("actions on an entry", () => {
  const target = entry({ id: 3 });
  it.each<[string, () => unknown, string]>([
    ["success", () => "Dear Ann", "success settings.history.actionApplied"],
    ["no model configured", () => Promise.reject("NO_AI_MODEL_CONFIGURED"), "error settings.history.actionNeedsModel"],
    ["no provider", () => Promise.reject("No provider selected"), "error settings.history.actionNeedsModel"],
    ["an API failure", () => Promise.reject("The API refused the key"), "error settings.history.actionNeedsModel"],
    ["a plain message", () => Promise.reject("This entry has no text"), "error This entry has no text"],
    ["a technical message", () => Promise.reject("sqlite3_step failed"), "error errors.userFacing.generic"],
    ["a thrown failure", () => Promise.reject(new Error("bridge down")), "error settings.history.actionFailed"],
  ])("%s", async (_name, answer, shown) => {
    const { backend, toast, s } = setup({ apply_history_post_process_action: answer });
    await s().applyAction(target, 4);
    const [kind, text] = shown.split(/ (.*)/);
    expect((toast as unknown as Record<string, ReturnType<typeof vi.fn>>)[kind]).toHaveBeenCalledWith(
      text === "errors.userFacing.generic" ? expect.stringMatching(/^errors\.userFacing\.generic/) : text,
    );
    expect(backend.calls("apply_history_post_process_action")).toEqual([{ id: 3, actionKey: 4 }]);
    expect(backend.calls("get_history_entries_paginated")).toHaveLength(kind === "success" ? 1 : 0);
    expect(s().applyingKey).toBeNull();
  });

  it("runs one action at a time", async () => {
    let finish: (v: unknown) => void = () => {};
    const { backend, s } = setup({ apply_history_post_process_action: () => new Promise((r) => (finish = r)) });
    const first = s().applyAction(target, 1);
    expect(s().applyingKey).toBe(1);
    await s().applyAction(target, 2);
    finish("done");
    await first;
    expect(backend.calls("apply_history_post_process_action")).toEqual([{ id: 3, actionKey: 1 }]);
  });

  it.each<[string, () => unknown, string, string]>([
    ["restores", () => null, "success", "settings.history.originalRestored"],
    ["reports a thrown failure", () => Promise.reject(new Error("x")), "error", "settings.history.restoreOriginalFailed"],
    ["maps an error answer", () => Promise.reject("no model for this"), "error", "settings.history.actionNeedsModel"],
  ])("restoring the original %s", async (_name, answer, kind, text) => {
    const { toast, s } = setup({ clear_history_post_process_action: answer });
    await s().restoreOriginal(target);
    expect((toast as unknown as Record<string, ReturnType<typeof vi.fn>>)[kind]).toHaveBeenCalledWith(text);
  });
});

describe("copying", () => {
  it("copies the displayed text and shows the mark for 2 s; a failure shows its toast", async () => {
    const { clipboard, toast, s } = setup();
    const processed = entry({ post_processed_text: "Dear Ann,", post_process_action_key: 1 });
    await s().copy(processed);
    expect(clipboard).toHaveBeenCalledWith("Dear Ann,");
    expect(s().copied).toBe(true);
    vi.advanceTimersByTime(1999);
    expect(s().copied).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().copied).toBe(false);
    clipboard.mockRejectedValueOnce(new Error("no clipboard"));
    await s().copy(processed);
    expect(toast.error).toHaveBeenCalledWith("settings.history.copyFailed");
    expect(s().copied).toBe(false);
  });
});
