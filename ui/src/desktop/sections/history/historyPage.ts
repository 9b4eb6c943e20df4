// The history section's state while it is shown: the loaded pages, the filter, the
// selection and its detail state, and the deletions waiting out their undo window.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { CorrectionSuggestion, HistoryEntry, createCommands } from "../../../lib/bindings";
import type { ToastOptions } from "../../../lib/toasts";
import { userFacingError, type Translator } from "../../../lib/userFacingError";
import {
  COPIED_MS,
  displayedText,
  filterEntries,
  isCut,
  needsModel,
  PAGE_SIZE,
  UNDO_MS,
  withEntry,
  type HistoryFilter,
} from "./historyRules";

export type HistoryCommands = Pick<
  ReturnType<typeof createCommands>,
  | "getHistoryEntriesPaginated"
  | "getHistoryEntry"
  | "toggleHistoryEntrySaved"
  | "deleteHistoryEntry"
  | "getAudioFilePath"
  | "updateHistoryEntryText"
  | "analyzeCorrection"
  | "recordCorrection"
  | "applyHistoryPostProcessAction"
  | "clearHistoryPostProcessAction"
  | "exportHistoryEntries"
  | "transcribeAudioFile"
  | "cancelAudioImport"
  | "clearAllHistory"
>;

export interface PageToasts {
  success(title: string, options?: ToastOptions): unknown;
  error(title: string, options?: ToastOptions): unknown;
  info(title: string, options?: ToastOptions): unknown;
  dismiss(id: string): void;
}

export interface HistoryPageDeps {
  commands: HistoryCommands;
  t: Translator;
  toast: PageToasts;
  writeClipboard: (text: string) => Promise<unknown>;
  logger?: Pick<Console, "error">;
}

export interface HistoryPageState {
  entries: HistoryEntry[];
  hasMore: boolean;
  // The last entry the database answered: the next page starts after it.
  after: { timestamp: number; id: number } | null;
  // The search the loaded entries answer ("" for the whole history): the database was
  // searched, so they are not filtered again while the field still says it.
  searched: string;
  // Rows of the loaded span that could not be read.
  unreadable: number;
  loading: boolean;
  loadingMore: boolean;
  search: string;
  filter: HistoryFilter;
  selectedId: number | null;
  editing: boolean;
  editText: string;
  suggestions: CorrectionSuggestion[];
  actionsOpen: boolean;
  applyingKey: number | null;
  restoring: boolean;
  copied: boolean;

  load(): Promise<void>;
  loadMore(): Promise<void>;
  // Sets the field; the database is searched once typing pauses.
  setSearch(text: string): void;
  // Loads the whole entry when its listed text was cut.
  ensureWhole(entry: HistoryEntry): Promise<void>;
  setFilter(filter: HistoryFilter): void;
  select(id: number): void;
  // Ends editing, closes the action list, clears the copied mark, drops the suggestions.
  resetDetail(): void;
  toggleSaved(entry: HistoryEntry): Promise<void>;
  copy(entry: HistoryEntry): Promise<void>;
  copyOriginal(entry: HistoryEntry): Promise<void>;
  startEdit(entry: HistoryEntry): void;
  setEditText(text: string): void;
  cancelEdit(): void;
  saveEdit(entry: HistoryEntry): Promise<void>;
  answerSuggestion(suggestion: CorrectionSuggestion, accept: boolean): Promise<void>;
  toggleActions(): void;
  applyAction(entry: HistoryEntry, key: number): Promise<void>;
  restoreOriginal(entry: HistoryEntry): Promise<void>;
  remove(entry: HistoryEntry): void;
  undo(id: number): void;
  // Sends every pending deletion at once; the page calls it when it goes away.
  flush(): void;
}

type Answer<T> = { status: "ok"; data: T } | { status: "error"; error: string };

type Listing = Pick<HistoryPageState, "entries" | "filter" | "search" | "searched">;

// The loaded entries under the filter; until the database answered the field's search,
// the loaded ones are searched meanwhile.
export function visibleEntries(s: Listing): HistoryEntry[] {
  return filterEntries(s.entries, s.filter, s.search.trim() === s.searched ? "" : s.search);
}

// The entry with the selected id while it is loaded, else the first visible one.
export function selectedEntry(s: Listing & Pick<HistoryPageState, "selectedId">): HistoryEntry | undefined {
  return s.entries.find((e) => e.id === s.selectedId) ?? visibleEntries(s)[0];
}

// "Load more" follows the pages of what the list shows: the whole history or the
// database's answer to the search in the field.
export function showLoadMore(s: Pick<HistoryPageState, "hasMore" | "search" | "searched" | "loading">): boolean {
  return s.hasMore && s.search.trim() === s.searched && !s.loading;
}

export const SEARCH_DELAY_MS = 250;

export function createHistoryPage(deps: HistoryPageDeps): StoreApi<HistoryPageState> {
  const { commands, t, toast } = deps;
  const logger = deps.logger ?? console;
  const text = (key: string, options?: Record<string, unknown>) => t(`settings.history.${key}`, options);
  const pending = new Map<number, { entry: HistoryEntry; timer: ReturnType<typeof setTimeout>; toastId: unknown }>();
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  let loadingMore = false;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  // Answers of an older load are dropped when a newer one started.
  let generation = 0;

  // A reload must not bring back an entry whose deletion still waits out its undo window.
  const withoutPending = (entries: HistoryEntry[]) => entries.filter((e) => !pending.has(e.id));

  const store = createStore<HistoryPageState>((set, get) => {
    const lastOf = (entries: HistoryEntry[]) => {
      const last = entries[entries.length - 1];
      return last ? { timestamp: last.timestamp, id: last.id } : null;
    };

    const reload = async () => {
      const searched = get().search.trim();
      const mine = ++generation;
      set({ loading: true });
      try {
        const result = await commands.getHistoryEntriesPaginated(PAGE_SIZE, 0, null, null, searched === "" ? null : searched);
        if (mine !== generation) return;
        if (result.status === "ok") {
          const [entries, hasMore, unreadable] = result.data;
          set({ entries: withoutPending(entries), hasMore, after: lastOf(entries), searched, unreadable });
        } else {
          logger.error("Failed to load history entries:", result.error);
        }
      } catch (error) {
        logger.error("Failed to load history entries:", error);
      } finally {
        if (mine === generation) set({ loading: false });
      }
    };

    // An error answer shows its user-facing text, or the model hint; a thrown failure the given text.
    const actionFailure = (failure: { answer?: string; thrown?: unknown }, thrownKey: string) => {
      if (failure.answer !== undefined) {
        toast.error(needsModel(failure.answer) ? text("actionNeedsModel") : userFacingError(failure.answer, t));
      } else {
        logger.error(`${thrownKey}:`, failure.thrown);
        toast.error(text(thrownKey));
      }
    };

    const runAction = async (call: () => Promise<Answer<unknown>>, successKey: string, thrownKey: string) => {
      try {
        const result = await call();
        if (result.status === "ok") {
          toast.success(text(successKey));
          await reload();
        } else {
          actionFailure({ answer: result.error }, thrownKey);
        }
      } catch (error) {
        actionFailure({ thrown: error }, thrownKey);
      }
    };

    // What the backend answers a deletion of an id that no entry has.
    const ENTRY_GONE = "Query returned no rows";
    const putBack = (entry: HistoryEntry) => set((s) => ({ entries: withEntry(s.entries, entry) }));

    const sendDelete = async (entry: HistoryEntry) => {
      let failed: unknown;
      try {
        const result = await commands.deleteHistoryEntry(entry.id);
        if (result.status !== "ok") failed = result.error;
      } catch (error) {
        failed = error ?? "thrown";
      }
      if (failed === undefined) return;
      logger.error("Failed to delete history entry:", failed);
      // An entry no longer stored (deleted elsewhere meanwhile) is not shown again.
      if (failed !== ENTRY_GONE) putBack(entry);
      toast.error(text("deleteError"));
    };

    const clearCopied = () => {
      if (copiedTimer) clearTimeout(copiedTimer);
      copiedTimer = undefined;
    };

    return {
      entries: [],
      hasMore: false,
      after: null,
      searched: "",
      unreadable: 0,
      loading: true,
      loadingMore: false,
      search: "",
      filter: "all",
      selectedId: null,
      editing: false,
      editText: "",
      suggestions: [],
      actionsOpen: false,
      applyingKey: null,
      restoring: false,
      copied: false,

      load: reload,

      async loadMore() {
        if (loadingMore) return;
        loadingMore = true;
        set({ loadingMore: true });
        try {
          const { after, searched } = get();
          const mine = generation;
          const result = await commands.getHistoryEntriesPaginated(
            PAGE_SIZE,
            0,
            after?.timestamp ?? null,
            after?.id ?? null,
            searched === "" ? null : searched,
          );
          if (mine !== generation) return;
          if (result.status === "ok") {
            const [more, hasMore, unreadable] = result.data;
            set((s) => {
              const known = new Set(s.entries.map((e) => e.id));
              const added = withoutPending(more).filter((e) => !known.has(e.id));
              return {
                entries: [...s.entries, ...added],
                hasMore,
                after: lastOf(more) ?? s.after,
                unreadable: s.unreadable + unreadable,
              };
            });
          } else {
            logger.error("Failed to load more history entries:", result.error);
          }
        } catch (error) {
          logger.error("Failed to load more history entries:", error);
        } finally {
          loadingMore = false;
          set({ loadingMore: false });
        }
      },

      setSearch(search) {
        set({ search });
        if (searchTimer) clearTimeout(searchTimer);
        searchTimer = undefined;
        if (search.trim() === get().searched && !get().loading) return;
        searchTimer = setTimeout(() => {
          searchTimer = undefined;
          void reload();
        }, SEARCH_DELAY_MS);
      },

      async ensureWhole(entry) {
        if (!isCut(entry)) return;
        try {
          const result = await commands.getHistoryEntry(entry.id);
          if (result.status !== "ok") {
            logger.error("Failed to load history entry:", result.error);
            return;
          }
          const whole = result.data;
          if (whole) set((s) => ({ entries: s.entries.map((e) => (e.id === whole.id ? whole : e)) }));
        } catch (error) {
          logger.error("Failed to load history entry:", error);
        }
      },
      setFilter: (filter) => set({ filter }),
      select: (id) => set({ selectedId: id }),

      resetDetail() {
        clearCopied();
        set({ editing: false, editText: "", actionsOpen: false, copied: false, suggestions: [] });
      },

      async toggleSaved(entry) {
        try {
          const result = await commands.toggleHistoryEntrySaved(entry.id);
          if (result.status !== "ok") logger.error("Failed to toggle saved state:", result.error);
        } catch (error) {
          logger.error("Failed to toggle saved state:", error);
        }
      },

      async copy(entry) {
        try {
          await deps.writeClipboard(displayedText(entry));
        } catch (error) {
          logger.error("Failed to copy transcription:", error);
          toast.error(text("copyFailed"));
          return;
        }
        clearCopied();
        set({ copied: true });
        copiedTimer = setTimeout(() => {
          copiedTimer = undefined;
          set({ copied: false });
        }, COPIED_MS);
      },

      async copyOriginal(entry) {
        try {
          await deps.writeClipboard(entry.transcription_text ?? "");
          toast.success(text("copiedAiResult"));
        } catch (error) {
          logger.error("Failed to copy transcription:", error);
          toast.error(text("copyFailed"));
        }
      },

      startEdit: (entry) => set({ editing: true, editText: entry.transcription_text ?? "", suggestions: [] }),
      setEditText: (editText) => set({ editText }),
      cancelEdit: () => set({ editing: false, editText: "" }),

      async saveEdit(entry) {
        const original = entry.transcription_text ?? "";
        const updated = get().editText.trim();
        if (updated === "" || updated === original) {
          set({ editing: false, editText: "" });
          return;
        }
        try {
          const saved = await commands.updateHistoryEntryText(entry.id, updated);
          if (saved.status !== "ok") throw saved.error;
          let suggestions: CorrectionSuggestion[] = [];
          const analysed = await commands.analyzeCorrection(original, updated);
          if (analysed.status === "ok") suggestions = analysed.data.filter((s) => !s.already_in_dict);
          else logger.error("Failed to analyze correction:", analysed.error);
          set({ editing: false, editText: "", suggestions });
          await reload();
        } catch (error) {
          logger.error("Failed to save edit:", error);
          toast.error(text("editSaveFailed"));
        }
      },

      async answerSuggestion(suggestion, accept) {
        const drop = () => set((s) => ({ suggestions: s.suggestions.filter((x) => x !== suggestion) }));
        try {
          const result = await commands.recordCorrection(suggestion.from, suggestion.to, accept);
          if (result.status === "ok") drop();
          else logger.error("Failed to record correction:", result.error);
        } catch (error) {
          logger.error("Failed to record correction:", error);
        }
        if (!accept) drop();
      },

      toggleActions: () => set((s) => ({ actionsOpen: !s.actionsOpen })),

      async applyAction(entry, key) {
        if (get().applyingKey !== null) return;
        set({ applyingKey: key });
        try {
          await runAction(() => commands.applyHistoryPostProcessAction(entry.id, key), "actionApplied", "actionFailed");
        } finally {
          set({ applyingKey: null });
        }
      },

      async restoreOriginal(entry) {
        if (get().restoring) return;
        set({ restoring: true });
        try {
          await runAction(() => commands.clearHistoryPostProcessAction(entry.id), "originalRestored", "restoreOriginalFailed");
        } finally {
          set({ restoring: false });
        }
      },

      remove(entry) {
        if (pending.has(entry.id)) return;
        set((s) => ({
          entries: s.entries.filter((e) => e.id !== entry.id),
          selectedId: s.selectedId === entry.id ? null : s.selectedId,
        }));
        const timer = setTimeout(() => {
          pending.delete(entry.id);
          void sendDelete(entry);
        }, UNDO_MS);
        const toastId = toast.info(text("deletedUndo"), {
          duration: UNDO_MS,
          action: { label: text("undo"), onClick: () => get().undo(entry.id) },
        });
        pending.set(entry.id, { entry, timer, toastId });
      },

      undo(id) {
        const waiting = pending.get(id);
        if (!waiting) return;
        clearTimeout(waiting.timer);
        pending.delete(id);
        if (typeof waiting.toastId === "string") toast.dismiss(waiting.toastId);
        putBack(waiting.entry);
      },

      flush() {
        clearCopied();
        if (searchTimer) clearTimeout(searchTimer);
        searchTimer = undefined;
        const waiting = [...pending.values()];
        pending.clear();
        for (const { entry, timer, toastId } of waiting) {
          clearTimeout(timer);
          if (typeof toastId === "string") toast.dismiss(toastId);
          void sendDelete(entry);
        }
      },
    };
  });
  return store;
}
