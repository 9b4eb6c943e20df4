// The state of a notes or meetings list while it is shown: the pages loaded so far, read
// by key as the history's are (each after the last entry seen, never by a count of rows),
// the search they answer, and the list actions on what is loaded.
import { createStore, type StoreApi } from "zustand/vanilla";

// The history's page size: a list opens with this many entries and grows by as many.
export const PAGE_SIZE = 30;
export const SEARCH_DELAY_MS = 250;

// What the list needs of an entry: its place in the order, and its title.
export interface ListedDocument {
  id: number;
  title: string;
  is_pinned: boolean;
  is_archived: boolean;
  updated_at: number;
}

// The key the next page starts after: the last entry the backend answered.
export interface ListCursor {
  archived: boolean;
  pinned: boolean;
  updatedAt: number;
  id: number;
}

type Answer<T> = { status: "ok"; data: T } | { status: "error"; error: string };

export interface DocumentListDeps<T extends ListedDocument> {
  // One page: [entries, more follow, rows passed that could not be read].
  page(limit: number, after: ListCursor | null, search: string | null): Promise<Answer<[T[], boolean, number]>>;
  remove(id: number): Promise<Answer<null>>;
  rename(id: number, title: string): Promise<Answer<null>>;
  setPinned(id: number, pinned: boolean): Promise<Answer<null>>;
  setArchived(id: number, archived: boolean): Promise<Answer<null>>;
  logger?: Pick<Console, "error">;
}

export interface DocumentListState<T extends ListedDocument> {
  entries: T[];
  hasMore: boolean;
  after: ListCursor | null;
  // The search the loaded entries answer ("" for the whole list).
  searched: string;
  search: string;
  unreadable: number;
  loading: boolean;
  loadingMore: boolean;
  // Set when the last action failed: the key of its message.
  failed: "deleteFailed" | "renameFailed" | "updateFailed" | null;

  // The first page afresh (of the search in the field).
  load(): Promise<void>;
  // The page after the last entry seen; asked once however often it is called meanwhile.
  loadMore(): Promise<void>;
  // The span already loaded read again from the top, page by page, no shorter than a
  // page: what was added, renamed, pinned or archived meanwhile takes its place, and the
  // scroll depth stays.
  refresh(): Promise<void>;
  setSearch(text: string): void;
  remove(entry: T): Promise<void>;
  rename(entry: T, title: string): Promise<void>;
  setPinned(entry: T, pinned: boolean): Promise<void>;
  setArchived(entry: T, archived: boolean): Promise<void>;
  // Ends the search timer; the page calls it when it goes away.
  dispose(): void;
}

export function cursorOf(entry: ListedDocument): ListCursor {
  return { archived: entry.is_archived, pinned: entry.is_pinned, updatedAt: entry.updated_at, id: entry.id };
}

// Whether a scrolled list shows its end (within `margin` pixels): the next page is due.
export function nearEnd(el: { scrollTop: number; clientHeight: number; scrollHeight: number }, margin = 200): boolean {
  return el.scrollTop + el.clientHeight >= el.scrollHeight - margin;
}

export function createDocumentList<T extends ListedDocument>(deps: DocumentListDeps<T>): StoreApi<DocumentListState<T>> {
  const logger = deps.logger ?? console;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  let moreInFlight = false;
  // Answers of a read that a newer one overtook are dropped.
  let generation = 0;

  return createStore<DocumentListState<T>>((set, get) => {
    const last = (entries: T[]) => (entries.length > 0 ? cursorOf(entries[entries.length - 1]) : null);

    // Reads at least `count` entries (all there are when fewer) from the top of the list
    // the search names, a page at a time, so that no answer is longer than a page's.
    const readFromTop = async (count: number, searched: string, what: string) => {
      const mine = ++generation;
      set({ loading: true });
      try {
        const entries: T[] = [];
        let after: ListCursor | null = null;
        let hasMore = true;
        let unreadable = 0;
        while (hasMore && entries.length < Math.max(count, 1)) {
          const result = await deps.page(PAGE_SIZE, after, searched === "" ? null : searched);
          if (mine !== generation) return;
          if (result.status !== "ok") {
            logger.error(`Failed to ${what}:`, result.error);
            return;
          }
          const [page, more, skipped] = result.data;
          const known = new Set(entries.map((e) => e.id));
          const added = page.filter((e) => !known.has(e.id));
          entries.push(...added);
          // A page that brings nothing new ends the read, whatever it says follows.
          hasMore = more && added.length > 0;
          after = last(page) ?? after;
          unreadable += skipped;
        }
        set({ entries, hasMore, after, searched, unreadable });
      } catch (error) {
        logger.error(`Failed to ${what}:`, error);
      } finally {
        if (mine === generation) set({ loading: false });
      }
    };

    // Runs a change, then reads the loaded span again; a failure names its message.
    const change = async (call: () => Promise<Answer<null>>, failed: NonNullable<DocumentListState<T>["failed"]>) => {
      try {
        const result = await call();
        if (result.status !== "ok") throw result.error;
      } catch (error) {
        logger.error(`Failed to change the list (${failed}):`, error);
        set({ failed });
        return;
      }
      set({ failed: null });
      await get().refresh();
    };

    return {
      entries: [],
      hasMore: false,
      after: null,
      searched: "",
      search: "",
      unreadable: 0,
      loading: true,
      loadingMore: false,
      failed: null,

      load: () => readFromTop(PAGE_SIZE, get().search.trim(), "load the list"),

      refresh: () => readFromTop(get().entries.length, get().searched, "refresh the list"),

      async loadMore() {
        const { hasMore, after, searched, loading } = get();
        if (moreInFlight || !hasMore || loading) return;
        moreInFlight = true;
        set({ loadingMore: true });
        const mine = generation;
        try {
          const result = await deps.page(PAGE_SIZE, after, searched === "" ? null : searched);
          if (mine !== generation) return;
          if (result.status === "ok") {
            const [more, hasMoreNow, unreadable] = result.data;
            set((s) => {
              const known = new Set(s.entries.map((e) => e.id));
              return {
                entries: [...s.entries, ...more.filter((e) => !known.has(e.id))],
                hasMore: hasMoreNow,
                after: last(more) ?? s.after,
                unreadable: s.unreadable + unreadable,
              };
            });
          } else {
            logger.error("Failed to load more of the list:", result.error);
          }
        } catch (error) {
          logger.error("Failed to load more of the list:", error);
        } finally {
          moreInFlight = false;
          set({ loadingMore: false });
        }
      },

      setSearch(search) {
        set({ search });
        if (searchTimer) clearTimeout(searchTimer);
        searchTimer = setTimeout(() => {
          searchTimer = undefined;
          if (search.trim() !== get().searched) void get().load();
        }, SEARCH_DELAY_MS);
      },

      // Gone from the list at once; the next page still starts after the last entry seen,
      // deleted or not. A failed deletion puts the entry back where it was.
      async remove(entry) {
        const before = get().entries;
        set({ entries: before.filter((e) => e.id !== entry.id) });
        try {
          const result = await deps.remove(entry.id);
          if (result.status !== "ok") throw result.error;
          set({ failed: null });
        } catch (error) {
          logger.error("Failed to delete from the list:", error);
          set((s) => ({ entries: s.entries.some((e) => e.id === entry.id) ? s.entries : restore(before, s.entries, entry), failed: "deleteFailed" }));
        }
      },

      rename: (entry, title) => change(() => deps.rename(entry.id, title), "renameFailed"),
      setPinned: (entry, pinned) => change(() => deps.setPinned(entry.id, pinned), "updateFailed"),
      setArchived: (entry, archived) => change(() => deps.setArchived(entry.id, archived), "updateFailed"),

      dispose() {
        if (searchTimer) clearTimeout(searchTimer);
        searchTimer = undefined;
        generation += 1;
      },
    };
  });
}

// `entry` back among `now` at the place it had in `before`.
function restore<T extends ListedDocument>(before: T[], now: T[], entry: T): T[] {
  const at = before.findIndex((e) => e.id === entry.id);
  const follower = before.slice(at + 1).find((e) => now.some((n) => n.id === e.id));
  if (!follower) return [...now, entry];
  const index = now.findIndex((n) => n.id === follower.id);
  return [...now.slice(0, index), entry, ...now.slice(index)];
}
