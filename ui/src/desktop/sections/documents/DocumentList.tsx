// The list of notes or of meetings: a search field, the entries loaded so far, and the
// next page asked for as the list is scrolled to its end (or with the button at its end).
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useStore, type StoreApi } from "zustand";
import { nearEnd, type DocumentListState, type ListedDocument } from "./documentList";
import "./documents.css";

export interface DocumentListProps<T extends ListedDocument> {
  store: StoreApi<DocumentListState<T>>;
  // "notes" or "meetings": the test ids and the texts' keys.
  kind: "notes" | "meetings";
}

export function DocumentList<T extends ListedDocument>({ store, kind }: DocumentListProps<T>) {
  const { t } = useTranslation();
  const d = (key: string, options?: Record<string, unknown>) => String(t(`settings.documents.${kind}.${key}`, options ?? {}));
  const c = (key: string, options?: Record<string, unknown>) => String(t(`settings.documents.${key}`, options ?? {}));
  const s = useStore(store);
  const scroller = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState<{ id: number; title: string } | null>(null);

  // A first page that does not fill the list leaves nothing to scroll: the next is due at once.
  useEffect(() => {
    const el = scroller.current;
    if (el && s.hasMore && !s.loading && !s.loadingMore && el.scrollHeight <= el.clientHeight) void store.getState().loadMore();
  }, [store, s.entries.length, s.hasMore, s.loading, s.loadingMore]);

  const onScroll = () => {
    const el = scroller.current;
    if (el && nearEnd(el)) void s.loadMore();
  };

  // Enter renames; Escape or leaving the field keeps the title.
  const finishRename = (entry: T) => {
    const title = renaming?.title.trim() ?? "";
    setRenaming(null);
    if (title !== "" && title !== entry.title) void s.rename(entry, title);
  };
  const onRenameKey = (event: KeyboardEvent<HTMLInputElement>, entry: T) => {
    if (event.key === "Enter") finishRename(entry);
    else if (event.key === "Escape") setRenaming(null);
  };

  return (
    <div className="qx-documents" data-testid={`${kind}-page`}>
      <div className="qx-documents-top">
        <input type="search" data-testid={`${kind}-search`} placeholder={d("search")} aria-label={d("search")} value={s.search}
          onChange={(e) => s.setSearch(e.target.value)} />
      </div>
      {s.failed && <p className="qx-documents-error" role="alert" data-testid={`${kind}-failed`}>{c(s.failed)}</p>}
      <div className="qx-documents-list" ref={scroller} onScroll={onScroll} data-testid={`${kind}-list`}>
        {s.loading && s.entries.length === 0 ? (
          <p className="qx-muted">{c("loading")}</p>
        ) : s.entries.length === 0 ? (
          <p className="qx-muted" data-testid={`${kind}-empty`}>
            {s.searched !== "" ? c("noResults", { query: s.searched }) : d("empty")}
          </p>
        ) : (
          <ul>
            {s.entries.map((entry) => (
              <li key={entry.id} className="qx-documents-item" data-testid={`${kind}-item`} data-id={entry.id}>
                {renaming?.id === entry.id ? (
                  <input autoFocus data-testid={`${kind}-rename-field`} aria-label={c("rename")} value={renaming.title}
                    onChange={(e) => setRenaming({ id: entry.id, title: e.target.value })}
                    onKeyDown={(e) => onRenameKey(e, entry)} onBlur={() => setRenaming(null)} />
                ) : (
                  <span className="qx-documents-title">{entry.title.trim() === "" ? d("untitled") : entry.title}</span>
                )}
                {entry.is_pinned && <span className="qx-badge">{c("pinned")}</span>}
                {entry.is_archived && <span className="qx-badge">{c("archived")}</span>}
                <span className="qx-documents-actions">
                  <button type="button" className="qx-button" data-testid={`${kind}-rename`}
                    onClick={() => setRenaming({ id: entry.id, title: entry.title })}>{c("rename")}</button>
                  <button type="button" className="qx-button" data-testid={`${kind}-pin`} aria-pressed={entry.is_pinned}
                    onClick={() => void s.setPinned(entry, !entry.is_pinned)}>{c(entry.is_pinned ? "unpin" : "pin")}</button>
                  <button type="button" className="qx-button" data-testid={`${kind}-archive`} aria-pressed={entry.is_archived}
                    onClick={() => void s.setArchived(entry, !entry.is_archived)}>{c(entry.is_archived ? "unarchive" : "archive")}</button>
                  <button type="button" className="qx-button danger" data-testid={`${kind}-delete`}
                    onClick={() => void s.remove(entry)}>{c("delete")}</button>
                </span>
              </li>
            ))}
          </ul>
        )}
        {s.unreadable > 0 && (
          <p className="qx-muted" data-testid={`${kind}-unreadable`}>
            {s.unreadable === 1 ? c("unreadableOne") : c("unreadableMany", { count: s.unreadable })}
          </p>
        )}
        {s.hasMore && !s.loading && (
          <button type="button" className="qx-button" data-testid={`${kind}-load-more`} disabled={s.loadingMore}
            onClick={() => void s.loadMore()}>
            {s.loadingMore ? c("loadingMore") : c("loadMore")}
          </button>
        )}
      </div>
    </div>
  );
}
