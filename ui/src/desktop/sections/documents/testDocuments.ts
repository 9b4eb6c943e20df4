// A notes store for the lists' tests: the backend's paged read over an array, in the
// lists' order and by key, and the list actions changing it as the database would.
import type { NoteEntry } from "../../../lib/bindings";
import { fakeBackend } from "../../../test/testBackend";

export function note(over: Partial<NoteEntry> & { id: number }): NoteEntry {
  return {
    title: `Note ${over.id}`,
    content: "",
    category: "",
    is_pinned: false,
    is_archived: false,
    summary: "",
    action_items: "",
    created_at: 1_000 + over.id,
    updated_at: 1_000 + over.id,
    ...over,
  };
}

type Key = [number, number, number, number];
// Not archived first, then pinned, then the newest, then the higher id: as ascending keys.
const keyOf = (n: { is_archived: boolean; is_pinned: boolean; updated_at: number; id: number }): Key => [
  n.is_archived ? 1 : 0,
  n.is_pinned ? 0 : 1,
  -n.updated_at,
  -n.id,
];
const compare = (a: Key, b: Key) => {
  for (let i = 0; i < 4; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
};

export function notesBackend(count: number) {
  let clock = 10_000;
  const rows: NoteEntry[] = Array.from({ length: count }, (_, i) => note({ id: i + 1 }));
  const ordered = () => [...rows].sort((a, b) => compare(keyOf(a), keyOf(b)));
  const backend = fakeBackend({
    get_notes_paginated: (args: Record<string, unknown>) => {
      const { limit, afterArchived, afterPinned, afterUpdatedAt, afterId, search } = args as {
        limit: number;
        afterArchived: boolean | null;
        afterPinned: boolean | null;
        afterUpdatedAt: number | null;
        afterId: number | null;
        search: string | null;
      };
      let list = ordered().filter((n) => search === null || n.title.toLowerCase().includes(search.toLowerCase()));
      if (afterArchived !== null && afterPinned !== null && afterUpdatedAt !== null && afterId !== null) {
        const cursor = keyOf({ is_archived: afterArchived, is_pinned: afterPinned, updated_at: afterUpdatedAt, id: afterId });
        list = list.filter((n) => compare(keyOf(n), cursor) > 0);
      }
      return [list.slice(0, limit).map((n) => ({ ...n })), list.length > limit, 0];
    },
    delete_note: ({ id }: Record<string, unknown>) => {
      const at = rows.findIndex((n) => n.id === id);
      if (at >= 0) rows.splice(at, 1);
      return null;
    },
    rename_note: ({ id, title }: Record<string, unknown>) => {
      const n = rows.find((r) => r.id === id);
      if (n) Object.assign(n, { title, updated_at: ++clock });
      return null;
    },
    set_note_pinned: ({ id, pinned }: Record<string, unknown>) => {
      const n = rows.find((r) => r.id === id);
      if (n) n.is_pinned = pinned as boolean;
      return null;
    },
    set_note_archived: ({ id, archived }: Record<string, unknown>) => {
      const n = rows.find((r) => r.id === id);
      if (n) n.is_archived = archived as boolean;
      return null;
    },
  });
  // A note made elsewhere (a dictation): the newest.
  const add = (title: string) => {
    const made = note({ id: Math.max(0, ...rows.map((r) => r.id)) + 1, title, updated_at: ++clock });
    rows.push(made);
    return made;
  };
  return { backend, rows, ordered, add };
}
