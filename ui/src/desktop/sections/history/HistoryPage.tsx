// The history section: the stored dictations in day groups with search and favourites,
// and the selected entry's detail.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useStore, type StoreApi } from "zustand";
import type { HistoryEntry, PostProcessAction, TranscriptionConfidencePayload } from "../../../lib/bindings";
import type { ListenFn } from "../../../lib/events";
import { onHistoryUpdated } from "../../../lib/pageEvents";
import { toast as pageToast } from "../../../lib/toasts";
import type { Translator } from "../../../lib/userFacingError";
import { useSettingsStore } from "../../../stores/settingsStore";
import { useOutsideClose } from "../../components/controls";
import { AudioPlayer } from "./AudioPlayer";
import { ClearAllHistoryButton, ExportHistoryButton, TranscribeFileButton } from "./HistoryButtons";
import { createHistoryPage, selectedEntry, showLoadMore, visibleEntries, type HistoryPageState } from "./historyPage";
import {
  actionBadge,
  clockTime,
  confidenceTone,
  displayedText,
  entryTitle,
  groupEntries,
  isProcessed,
  confidenceLine,
  percent,
  type DayGroup,
} from "./historyRules";
import { asTranslator, historyServices, type HistoryServices } from "./historyServices";
import "./history.css";

const GROUP_KEYS: Record<DayGroup, string> = {
  today: "groupToday",
  yesterday: "groupYesterday",
  week: "groupWeek",
  older: "groupOlder",
};

const NO_ACTIONS: PostProcessAction[] = [];

export interface HistoryPageProps {
  services?: HistoryServices;
  listen?: ListenFn;
  now?: () => Date;
}

export function HistoryPage({ services: given, listen, now = () => new Date() }: HistoryPageProps) {
  const { t: rawT, i18n } = useTranslation();
  const t = useMemo(() => asTranslator(rawT), [rawT]);
  const tr = useRef<Translator>(t);
  tr.current = t;
  const services = useMemo(() => given ?? historyServices(), [given]);
  const [store] = useState(() =>
    createHistoryPage({
      commands: services.commands,
      t: (key, options) => tr.current(key, options),
      toast: pageToast,
      writeClipboard: services.writeClipboard,
    }),
  );

  useEffect(() => {
    void store.getState().load();
    const stop = onHistoryUpdated(() => void store.getState().load(), listen);
    return () => {
      stop();
      store.getState().flush();
    };
  }, [store, listen]);

  const s = useStore(store);
  const actions = useSettingsStore((st) => (st.settings?.post_process_actions as PostProcessAction[] | undefined) ?? NO_ACTIONS);
  const h = (key: string, options?: Record<string, unknown>) => t(`settings.history.${key}`, options);

  const visible = visibleEntries(s);
  const selected = selectedEntry(s);
  const selectedId = selected?.id;
  useEffect(() => {
    store.getState().resetDetail();
  }, [store, selectedId]);
  useEffect(() => {
    const shown = selectedEntry(store.getState());
    if (shown) void store.getState().ensureWhole(shown);
  }, [store, selectedId]);

  const groups = groupEntries(visible, now());

  return (
    <div className="qx-history" data-testid="history-page">
      <div className="qx-history-top">
        <div className="qx-history-search">
          <input type="search" data-testid="history-search" placeholder={h("search")} aria-label={h("search")} value={s.search}
            onChange={(e) => s.setSearch(e.target.value)} />
          {s.search !== "" && (
            <button type="button" aria-label={h("clearSearch")} onClick={() => s.setSearch("")}>×</button>
          )}
        </div>
        {(["all", "favoris"] as const).map((f) => (
          <button key={f} type="button" className={`qx-chip${s.filter === f ? " on" : ""}`} aria-pressed={s.filter === f}
            data-testid={`history-filter-${f}`} onClick={() => s.setFilter(f)}>
            {h(f === "all" ? "filterAll" : "filterFavorites")}
          </button>
        ))}
        <div className="qx-history-tools">
          <TranscribeFileButton />
          <ExportHistoryButton />
          <ClearAllHistoryButton onCleared={() => void store.getState().load()} />
        </div>
      </div>
      <div className="qx-history-body">
        <div className="qx-history-list" data-testid="history-list">
          {s.loading && s.entries.length === 0 ? (
            <p className="qx-muted">{h("loading")}</p>
          ) : visible.length === 0 ? (
            <p className="qx-muted" data-testid="history-empty">
              {s.search.trim() !== "" ? h("noResults", { query: s.search }) : h("empty")}
            </p>
          ) : (
            groups.map(({ group, entries }) => (
              <section key={group} data-group={group}>
                <h2>{h(GROUP_KEYS[group])}</h2>
                {entries.map((entry) => {
                  const badge = actionBadge(entry, actions);
                  return (
                    <button key={entry.id} type="button" data-testid="history-item" data-id={entry.id}
                      className={`qx-history-item${entry.id === selectedId ? " selected" : ""}`}
                      aria-current={entry.id === selectedId ? "true" : undefined} onClick={() => s.select(entry.id)}>
                      <span className="qx-history-time">{clockTime(entry.timestamp)}</span>
                      {badge && <span className="qx-badge" data-testid="history-badge">{badge}</span>}
                      <span className="qx-history-text">{displayedText(entry)}</span>
                    </button>
                  );
                })}
              </section>
            ))
          )}
          {s.unreadable > 0 && (
            <p className="qx-muted" data-testid="history-unreadable">
              {s.unreadable === 1 ? h("unreadableOne") : h("unreadableMany", { count: s.unreadable })}
            </p>
          )}
          {showLoadMore(s) && (
            <button type="button" className="qx-button" data-testid="history-load-more" disabled={s.loadingMore}
              onClick={() => void s.loadMore()}>
              {s.loadingMore ? h("loadingMore") : h("loadMore")}
            </button>
          )}
        </div>
        <div className="qx-history-detail" data-testid="history-detail">
          {selected ? (
            <EntryDetail key={selected.id} entry={selected} store={store} actions={actions} services={services}
              language={i18n.language} />
          ) : (
            <p className="qx-muted">{h("selectEntry")}</p>
          )}
        </div>
      </div>
    </div>
  );
}

interface DetailProps {
  entry: HistoryEntry;
  store: StoreApi<HistoryPageState>;
  actions: PostProcessAction[];
  services: HistoryServices;
  language: string;
}

function headerDate(timestamp: number, language: string): string {
  const options: Intl.DateTimeFormatOptions = {
    weekday: "short",
    day: "numeric",
    month: "long",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  };
  try {
    return new Intl.DateTimeFormat(language, options).format(new Date(timestamp * 1000));
  } catch {
    return new Intl.DateTimeFormat("en", options).format(new Date(timestamp * 1000));
  }
}

function EntryDetail({ entry, store, actions, services, language }: DetailProps) {
  const { t: rawT } = useTranslation();
  const t = useMemo(() => asTranslator(rawT), [rawT]);
  const h = (key: string, options?: Record<string, unknown>) => t(`settings.history.${key}`, options);
  const keepsRecordings = useSettingsStore((st) => st.settings?.save_audio_recordings === true);
  const s = useStore(store);
  const [menuOpen, setMenuOpen] = useState(false);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const menu = useOutsideClose(menuOpen, closeMenu);
  const editor = useRef<HTMLTextAreaElement>(null);
  const processed = isProcessed(entry);
  const sortedActions = useMemo(() => [...actions].sort((a, b) => a.key - b.key), [actions]);

  useEffect(() => {
    if (s.editing) editor.current?.focus();
  }, [s.editing]);

  const onEditorKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      s.cancelEdit();
    } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void s.saveEdit(entry);
    }
  };

  const menuItem = (label: string, run: () => void, extra?: string) => (
    <button type="button" role="menuitem" className={extra} onClick={() => {
      setMenuOpen(false);
      run();
    }}>
      {label}
    </button>
  );

  const actionName = actions.find((a) => a.key === entry.post_process_action_key)?.name;

  return (
    <article className="qx-entry" data-testid="history-entry" data-id={entry.id}>
      <header className="qx-entry-header">
        <div className="qx-entry-heading">
          <time data-testid="history-entry-date">{headerDate(entry.timestamp, language)}</time>
          <h2 data-testid="history-entry-title">{entryTitle(displayedText(entry))}</h2>
        </div>
        <button type="button" className={`qx-star${entry.saved ? " on" : ""}`} data-testid="history-star"
          title={h(entry.saved ? "unsave" : "save")} aria-pressed={entry.saved} onClick={() => void s.toggleSaved(entry)}>
          {entry.saved ? "★" : "☆"}
        </button>
        <div className="qx-entry-menu" ref={menu}>
          <button type="button" data-testid="history-menu" aria-label={h("menu")} aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}>⋯</button>
          {menuOpen && (
            <div className="qx-menu" role="menu" data-testid="history-menu-list">
              {menuItem(h("edit"), () => s.startEdit(entry))}
              {menuItem(h(entry.saved ? "sauvegarde" : "reutiliser"), () => void s.toggleSaved(entry))}
              {actions.length > 0 && menuItem(h("transformer"), () => s.toggleActions())}
              <div className="qx-menu-separator" />
              {menuItem(h("delete"), () => s.remove(entry), "danger")}
            </div>
          )}
        </div>
        <button type="button" className="qx-button" data-testid="history-copy" onClick={() => void s.copy(entry)}>
          {s.copied ? h("copied") : h("copy")}
        </button>
      </header>

      {actions.length === 0 && (
        <div className="qx-entry-hint" data-testid="history-no-actions">
          <span>{h("noAiActionsHint")}</span>
          <button type="button" className="qx-button" onClick={() =>
            window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: "postprocessing" }))}>
            {h("configureActions")}
          </button>
        </div>
      )}

      {entry.file_name && <AudioPlayer fileName={entry.file_name} services={services} t={t} />}
      {!entry.file_name && !keepsRecordings && (
        // No play control: recordings are off. Say so, and where they are turned on.
        <div className="qx-entry-hint" data-testid="history-recordings-off">
          <span>{h("recordingsOff")}</span>
          <button type="button" className="qx-button" onClick={() =>
            window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: "settings" }))}>
            {h("openRecordingSettings")}
          </button>
        </div>
      )}

      {s.actionsOpen && actions.length > 0 && (
        <div className="qx-entry-actions" data-testid="history-actions">
          <h3>{h("transformerEn")}</h3>
          {sortedActions.map((action) => (
            <button key={action.key} type="button" className="qx-button" disabled={s.applyingKey !== null}
              data-key={action.key} onClick={() => void s.applyAction(entry, action.key)}>
              {s.applyingKey === action.key && <span className="qx-spinner" aria-hidden="true" />}
              {action.name}
            </button>
          ))}
        </div>
      )}

      {processed && (
        <div className="qx-entry-processed" data-testid="history-processed">
          <div className="qx-entry-processed-head">
            <span>{actionName ?? h("postProcessed")}</span>
            <button type="button" className="qx-button" disabled={s.restoring} onClick={() => void s.restoreOriginal(entry)}>
              {h("restoreOriginal")}
            </button>
          </div>
          <p>{entry.post_processed_text}</p>
        </div>
      )}

      <div className="qx-entry-text">
        {s.editing ? (
          <div className="qx-entry-editor">
            <textarea ref={editor} rows={5} data-testid="history-editor" value={s.editText}
              onChange={(e) => s.setEditText(e.target.value)} onKeyDown={onEditorKey} />
            <div className="qx-entry-editor-bar">
              <button type="button" className="qx-button primary" data-testid="history-save-edit"
                onClick={() => void s.saveEdit(entry)}>{h("saveEdit")}</button>
              <button type="button" className="qx-button" onClick={() => s.cancelEdit()}>{h("cancelEdit")}</button>
              <span className="qx-muted">{h("editHint")}</span>
            </div>
          </div>
        ) : (
          <>
            <div className="qx-entry-text-bar">
              <button type="button" className="qx-button" onClick={() => void s.copyOriginal(entry)}>{h("copyOriginal")}</button>
              <button type="button" className="qx-button" data-testid="history-edit" onClick={() => s.startEdit(entry)}>
                {h("edit")}
              </button>
            </div>
            <div className={`qx-entry-transcript${processed ? " faded" : ""}`} data-testid="history-transcript">
              <WordConfidence text={entry.transcription_text ?? ""} payload={entry.confidence_payload} />
            </div>
          </>
        )}
        {s.suggestions.map((suggestion) => (
          <div key={`${suggestion.from}\u0000${suggestion.to}`} className="qx-suggestion" data-testid="history-suggestion">
            <span>{h("correctionSuggestion", { from: suggestion.from, to: suggestion.to })}</span>
            <button type="button" className="qx-button" data-testid="history-suggestion-yes"
              onClick={() => void s.answerSuggestion(suggestion, true)}>
              {h("correctionYes")}
            </button>
            <button type="button" className="qx-button" data-testid="history-suggestion-ignore"
              onClick={() => void s.answerSuggestion(suggestion, false)}>
              {h("correctionNo")}
            </button>
          </div>
        ))}
      </div>
    </article>
  );
}

function WordConfidence({ text, payload }: { text: string; payload: TranscriptionConfidencePayload | null }) {
  const { t: rawT } = useTranslation();
  const t = asTranslator(rawT);
  if (!payload) return <p>{text}</p>;
  const line = confidenceLine(payload.engine, payload.overall_confidence);
  const overall = (
    <p className="qx-confidence" data-testid="history-confidence">
      {t(line.key, line.values)}
    </p>
  );
  const words = Array.isArray(payload.words) ? payload.words : [];
  if (!payload.mapping_stable || words.length === 0) {
    return (
      <>
        <p>{text}</p>
        {overall}
      </>
    );
  }
  return (
    <>
      <p>
        {words.map((word, i) => (
          <span key={i}>
            {i > 0 && " "}
            <span className={`qx-word ${confidenceTone(word.confidence)}`} data-testid="history-word"
              title={t("settings.history.wordConfidenceTitle", { confidence: percent(word.confidence) })}>
              {word.text}
            </span>
          </span>
        ))}
      </p>
      {overall}
    </>
  );
}
