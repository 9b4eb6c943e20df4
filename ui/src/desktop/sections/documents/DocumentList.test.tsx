import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../../i18n";
import { unnamedControls } from "../../../test/a11y";
import { PageHost } from "../../../test/page";
import { fakeBackend } from "../../../test/testBackend";
import { MeetingsPage } from "./MeetingsPage";
import { NotesPage } from "./NotesPage";
import { notesBackend } from "./testDocuments";

let page: PageHost;
// The list's height and its content's: jsdom lays nothing out.
let geometry = { clientHeight: 400, scrollHeight: 2000 };
const saved = {
  clientHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight"),
  scrollHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "scrollHeight"),
};

beforeEach(() => {
  page = new PageHost();
  geometry = { clientHeight: 400, scrollHeight: 2000 };
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => geometry.clientHeight });
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", { configurable: true, get: () => geometry.scrollHeight });
});

afterEach(() => {
  page.unmount();
  for (const [name, descriptor] of Object.entries(saved))
    if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
});

const items = () => [...page.host.querySelectorAll("[data-testid=notes-item]")].map((el) => Number(el.getAttribute("data-id")));
const settle = () => act(async () => {});

async function scrollTo(top: number) {
  const list = page.byTestId("notes-list");
  list.scrollTop = top;
  await act(async () => list.dispatchEvent(new Event("scroll")));
  await settle();
}

describe("the notes list", () => {
  it("asks the next page as it is scrolled to its end, not before", async () => {
    const { backend, ordered } = notesBackend(70);
    await page.render(<NotesPage call={backend.invoke} listen={backend.listen as never} />);
    expect(items()).toEqual(ordered().slice(0, 30).map((n) => n.id));
    await scrollTo(300);
    expect(backend.calls("get_notes_paginated")).toHaveLength(1);
    await scrollTo(1500);
    expect(backend.calls("get_notes_paginated")[1]).toMatchObject({ afterId: ordered()[29].id, afterUpdatedAt: ordered()[29].updated_at });
    expect(items()).toHaveLength(60);
    await scrollTo(1500);
    expect(items()).toEqual(ordered().map((n) => n.id));
    expect(page.byTestId("notes-load-more")).toBeNull();
  });

  it("asks the next pages at once while they do not fill the list", async () => {
    geometry = { clientHeight: 400, scrollHeight: 300 };
    const { backend } = notesBackend(70);
    await page.render(<NotesPage call={backend.invoke} listen={backend.listen as never} />);
    await settle();
    expect(items()).toHaveLength(70);
    expect(backend.calls("get_notes_paginated")).toHaveLength(3);
  });

  it("shows a note a dictation made while it is open, and a renamed one in its new place", async () => {
    const { backend, add, ordered } = notesBackend(40);
    await page.render(<NotesPage call={backend.invoke} listen={backend.listen as never} />);
    const made = add("Dictated");
    await act(async () => backend.emit("note-created", made));
    await settle();
    expect(items()[0]).toBe(made.id);

    const old = ordered()[20];
    await page.click(page.q(`[data-testid=notes-item][data-id="${old.id}"] [data-testid=notes-rename]`));
    const field = page.byTestId<HTMLInputElement>("notes-rename-field");
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(field, "  Budget  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(backend.calls("rename_note")).toEqual([{ id: old.id, title: "Budget" }]);
    expect(items()[0]).toBe(old.id);
    expect(page.q("[data-testid=notes-item] .qx-documents-title")?.textContent).toBe("Budget");
    expect(new Set(items()).size).toBe(items().length);
  });

  it("shows titles as text and names every control", async () => {
    const { backend, rows } = notesBackend(2);
    rows[0].title = '<img src=x onerror="window.hit=1">';
    await page.render(<NotesPage call={backend.invoke} listen={backend.listen as never} />);
    expect(page.q("img")).toBeNull();
    expect(unnamedControls(page.host)).toEqual([]);
  });
});

it("the meetings list pages its own command and reads again when a dictation grew a meeting", async () => {
  const meeting = (id: number) => ({ id, title: `Meeting ${id}`, app_name: "", transcript: "", category: "", is_pinned: id === 30, is_archived: false, summary: "", action_items: "", segments: [], created_at: 1, updated_at: 100 - id });
  const first = Array.from({ length: 30 }, (_, i) => meeting(i + 1));
  const backend = fakeBackend({
    get_meetings_paginated: ({ afterId }: Record<string, unknown>) => (afterId === null ? [first, true, 0] : [[meeting(31)], false, 0]),
  });
  await page.render(<MeetingsPage call={backend.invoke} listen={backend.listen as never} />);
  await page.click(page.byTestId("meetings-load-more"));
  expect(backend.calls("get_meetings_paginated")[1]).toEqual({ limit: 30, afterArchived: false, afterPinned: true, afterUpdatedAt: 70, afterId: 30, search: null });
  expect(page.host.querySelectorAll("[data-testid=meetings-item]")).toHaveLength(31);
  await act(async () => backend.emit("meeting-segment-added", { meeting_id: 4 }));
  await settle();
  expect(backend.calls("get_meetings_paginated").slice(2)).toMatchObject([{ afterId: null }, { afterId: 30 }]);
});
