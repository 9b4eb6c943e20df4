import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NoteEntry } from "../../../lib/bindings";
import { createDocumentList, nearEnd, PAGE_SIZE, SEARCH_DELAY_MS } from "./documentList";
import { notesListDeps } from "./NotesPage";
import { notesBackend } from "./testDocuments";

function setup(count: number) {
  const fake = notesBackend(count);
  const logger = { error: vi.fn() };
  const store = createDocumentList<NoteEntry>({ ...notesListDeps(fake.backend.invoke), logger });
  return { ...fake, logger, store, s: () => store.getState() };
}

const ids = (list: { id: number }[]) => list.map((e) => e.id);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("paging", () => {
  it("opens with a page and asks each next one after the last entry seen, once however often asked", async () => {
    const { backend, ordered, s } = setup(70);
    await s().load();
    expect(ids(s().entries)).toEqual(ids(ordered().slice(0, PAGE_SIZE)));
    await Promise.all([s().loadMore(), s().loadMore()]);
    const last = ordered()[PAGE_SIZE - 1];
    expect(backend.calls("get_notes_paginated")).toEqual([
      { limit: 30, afterArchived: null, afterPinned: null, afterUpdatedAt: null, afterId: null, search: null },
      { limit: 30, afterArchived: false, afterPinned: false, afterUpdatedAt: last.updated_at, afterId: last.id, search: null },
    ]);
    await s().loadMore();
    expect(ids(s().entries)).toEqual(ids(ordered()));
    expect(s().hasMore).toBe(false);
    await s().loadMore();
    expect(backend.calls("get_notes_paginated")).toHaveLength(3);
  });

  it("opens an empty list with nothing more to ask", async () => {
    const { backend, s } = setup(0);
    await s().load();
    await s().loadMore();
    expect([s().entries, s().hasMore, s().loading]).toEqual([[], false, false]);
    expect(backend.calls("get_notes_paginated")).toHaveLength(1);
  });

  it("drops a next page that a newer read overtook", async () => {
    const { backend, ordered, s } = setup(70);
    await s().load();
    const first = backend.handlers.get_notes_paginated as (a: Record<string, unknown>) => unknown;
    let release: () => void = () => {};
    backend.handlers.get_notes_paginated = (args: Record<string, unknown>) =>
      args.afterId === null ? first(args) : new Promise((done) => (release = () => done(first(args))));
    const more = s().loadMore();
    await s().refresh();
    release();
    await more;
    expect(ids(s().entries)).toEqual(ids(ordered().slice(0, PAGE_SIZE)));
  });

  it("pages the database's search, the next page carrying it", async () => {
    const { backend, s } = setup(90);
    await s().load();
    s().setSearch(" note 1");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    // Note 1, Note 10 to 19: eleven of them, newest first.
    expect(ids(s().entries)).toEqual([19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 1]);
    expect(s().searched).toBe("note 1");
    expect(backend.calls("get_notes_paginated").at(-1)).toMatchObject({ afterId: null, search: "note 1" });
    s().setSearch("note");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    await s().loadMore();
    expect(backend.calls("get_notes_paginated").at(-1)).toMatchObject({ afterId: 61, search: "note" });
    expect(s().entries).toHaveLength(60);
  });
});

describe("list actions on loaded pages", () => {
  it("a deleted entry goes at once and the next page still follows the last entry seen", async () => {
    const { ordered, s } = setup(70);
    await s().load();
    const lastSeen = s().entries[PAGE_SIZE - 1];
    await s().remove(lastSeen);
    await s().remove(s().entries[3]);
    expect(s().entries).toHaveLength(PAGE_SIZE - 2);
    await s().loadMore();
    await s().loadMore();
    expect(ids(s().entries)).toEqual(ids(ordered()));
    expect(s().entries).toHaveLength(68);
  });

  it("a deletion that fails puts the entry back in its place and says so", async () => {
    const { backend, logger, s } = setup(5);
    backend.handlers.delete_note = () => {
      throw "database is locked";
    };
    await s().load();
    const before = ids(s().entries);
    await s().remove(s().entries[2]);
    expect(ids(s().entries)).toEqual(before);
    expect(s().failed).toBe("deleteFailed");
    expect(logger.error).toHaveBeenCalled();
  });

  it.each([
    ["renamed", (s: ReturnType<typeof setup>["s"], e: NoteEntry) => s().rename(e, "Renamed")],
    ["pinned", (s: ReturnType<typeof setup>["s"], e: NoteEntry) => s().setPinned(e, true)],
    ["archived", (s: ReturnType<typeof setup>["s"], e: NoteEntry) => s().setArchived(e, true)],
  ])("an entry %s on a loaded page takes its new place; nothing is listed twice or lost", async (_what, act) => {
    const { ordered, s } = setup(70);
    await s().load();
    await s().loadMore();
    await act(s, s().entries[40]);
    // The loaded span read again: as long as it was, in the order the change made.
    expect(ids(s().entries)).toEqual(ids(ordered().slice(0, 60)));
    await s().loadMore();
    expect(ids(s().entries)).toEqual(ids(ordered()));
  });

  it("reads a long loaded span again a page at a time, never in one long answer", async () => {
    const { backend, ordered, s } = setup(100);
    await s().load();
    await s().loadMore();
    await s().loadMore();
    const before = backend.calls("get_notes_paginated").length;
    await s().refresh();
    const reads = backend.calls("get_notes_paginated").slice(before);
    expect(reads.map((r) => r?.limit)).toEqual([30, 30, 30]);
    expect(reads.map((r) => r?.afterId)).toEqual([null, ordered()[29].id, ordered()[59].id]);
    expect(ids(s().entries)).toEqual(ids(ordered().slice(0, 90)));
    expect(s().hasMore).toBe(true);
  });

  it("an entry added while the list is open comes with the next read of the loaded span", async () => {
    const { add, s } = setup(40);
    await s().load();
    const made = add("Dictated just now");
    await s().refresh();
    expect(s().entries[0].id).toBe(made.id);
    expect(s().entries).toHaveLength(PAGE_SIZE);
    await s().loadMore();
    expect(new Set(ids(s().entries)).size).toBe(41);
  });
});

it.each([
  [{ scrollTop: 0, clientHeight: 400, scrollHeight: 2000 }, false],
  [{ scrollTop: 1400, clientHeight: 400, scrollHeight: 2000 }, true],
  [{ scrollTop: 1600, clientHeight: 400, scrollHeight: 2000 }, true],
  [{ scrollTop: 0, clientHeight: 400, scrollHeight: 400 }, true],
])("a list scrolled to %o shows its end: %s", (el, want) => {
  expect(nearEnd(el)).toBe(want);
});
