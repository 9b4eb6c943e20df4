// The "Support" section: a runtime snapshot and its health, a ticket, recent events,
// exports, a mail to support, useful paths, a few runtime settings and voice feedback.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invoke as bridgeInvoke } from "../../lib/bridge";
import { createCommands, type AudioInputLevelState } from "../../lib/bindings";
import type { InvokeFn } from "../../lib/commands";
import { saveDialog } from "../../lib/dialogs";
import { mailtoUrl, openUrl } from "../../lib/opener";
import { userFacingError, type Translator } from "../../lib/userFacingError";
import { accountClient, hasAccountService, useAuth } from "../../auth";
import { debouncedUpdater, settingsStore, useSettingsStore } from "../../stores/settingsStore";
import {
  activeAnchor,
  ANCHOR_SCROLL_OFFSET_PX,
  ANCHORS,
  appPaths,
  cloudRow,
  COPY_MARK_MS,
  eventTime,
  FEEDBACK_MESSAGE_MS,
  feedbackInput,
  feedbackSavable,
  filterEvents,
  healthOf,
  LEVEL_TAGS,
  mailBody,
  modelName,
  newestErrors,
  recentEvents,
  snapshotId,
  STATUS_CLEAR_MS,
  supportReport,
  supportSummary,
  type Anchor,
  type EventFilter,
  type FeedbackFields,
  type Snapshot,
  type Ticket,
} from "./diagnostics/diagnosticsRules";
import { Dot, Icon, Select, Switch } from "../components/controls";
import "./preferences/preferences.css";
import "./diagnostics/diagnostics.css";

export const SUPPORT_MAILBOX = __QUILLORA_SUPPORT_EMAIL__;
export const CLOUD_HOST = __QUILLORA_CLOUD_HOST__;
const LOG_LEVELS = ["error", "warn", "info", "debug", "trace"] as const;
const EMPTY_FEEDBACK: FeedbackFields = { expected: "", actual: "", notes: "", language: "", tags: "", keepAudio: false };

export interface DiagnosticsDeps {
  invoke?: InvokeFn;
  random?: () => number;
  supportMailbox?: string;
  cloudHost?: string;
  reached?: () => boolean | null;
  // Whether the program has an account service (default: the served address says).
  accountService?: boolean;
}

const k = (key: string) => `settings.debug.${key}`;

function StatusRowView({ tone, label, detail, value, testId }: { tone: "good" | "warning" | "bad"; label: string; detail: string; value: string; testId: string }) {
  return (
    <div className="qx-status-row" data-testid={testId} data-tone={tone}>
      <Dot tone={tone} />
      <span className="qx-status-label">{label}</span>
      <span className="qx-status-detail">{detail}</span>
      <span className="qx-status-value">{value}</span>
    </div>
  );
}

// The input level's name in the page's language; a state this page does not know shows as sent.
export function inputLevelText(t: Translator, state: AudioInputLevelState | null | undefined): string {
  const known = ["unknown", "silent", "weak", "healthy", "hot"];
  return typeof state === "string" && known.includes(state) ? t(k(`diag.inputLevels.${state}`)) : String(state ?? "—");
}

export function DiagnosticsPage({ deps = {} }: { deps?: DiagnosticsDeps }) {
  const { t: i18nT } = useTranslation();
  const t: Translator = useCallback((key, options) => String(i18nT(key, (options ?? {}) as Record<string, unknown>)), [i18nT]);
  const call = deps.invoke ?? bridgeInvoke;
  const commands = useMemo(() => createCommands(call), [call]);
  const random = deps.random ?? Math.random;
  const mailbox = deps.supportMailbox ?? SUPPORT_MAILBOX;
  const cloudHost = deps.cloudHost ?? CLOUD_HOST;
  const reachedFn = deps.reached ?? (() => accountClient.lastRequestReached());
  const accountService = deps.accountService ?? hasAccountService();

  const settings = useSettingsStore((s) => s.settings);
  const isLoading = useSettingsStore((s) => s.isLoading);
  const isUpdating = useSettingsStore((s) => s.isUpdating);
  const audioDevices = useSettingsStore((s) => s.audioDevices);
  const email = useAuth((s) => s.session?.user?.email ?? null);

  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [snapId, setSnapId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [ticket, setTicket] = useState<Ticket>({ summary: "", steps: "", expected: "" });
  const [ticks, setTicks] = useState<Record<string, boolean>>({});
  const [filter, setFilter] = useState<EventFilter>("all");
  const [logDir, setLogDir] = useState<string | null>(null);
  const [appDir, setAppDir] = useState<string | null>(null);
  const [copiedRow, setCopiedRow] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<Anchor>("snapshot");
  const [feedback, setFeedback] = useState<FeedbackFields>(EMPTY_FEEDBACK);
  const [saving, setSaving] = useState(false);
  const [feedbackMessage, setFeedbackMessage] = useState("");
  const [reached, setReached] = useState<boolean | null>(() => reachedFn());
  const [threshold, setThreshold] = useState<number | null>(null);

  const snapshotRef = useRef<Snapshot | null>(null);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const timers = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const scroller = useRef<HTMLDivElement>(null);
  const sectionRefs = useRef<Partial<Record<Anchor, HTMLElement | null>>>({});
  const thresholdUpdater = useMemo(
    () => debouncedUpdater((key, value) => settingsStore().getState().updateSetting(key, value), "word_correction_threshold"),
    [],
  );

  const later = useCallback((fn: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (mounted.current) fn();
    }, ms);
    timers.current.add(timer);
    return timer;
  }, []);
  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const showStatus = useCallback(
    (text: string) => {
      setStatus(text);
      if (statusTimer.current) clearTimeout(statusTimer.current);
      statusTimer.current = later(() => setStatus(""), STATUS_CLEAR_MS);
    },
    [later],
  );
  const failure = useCallback((error: unknown) => showStatus(userFacingError(error, t)), [showStatus, t]);

  const store = (s: Snapshot) => {
    snapshotRef.current = s;
    setSnapshot(s);
    setSnapId(snapshotId(s.captured_at_ms, random));
    setReached(reachedFn());
  };

  const capture = async (): Promise<Snapshot | null> => {
    const result = await commands.getRuntimeDiagnostics();
    if (result.status === "error") {
      failure(result.error);
      return null;
    }
    store(result.data);
    return result.data;
  };
  const obtain = async () => snapshotRef.current ?? (await capture());

  // Every snapshot action is refused while another runs.
  const action = (fn: () => Promise<void>) => async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await fn();
    } catch (error) {
      failure(error);
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const refresh = action(async () => {
    if (await capture()) showStatus(t(k("overview.status.refreshed")));
  });
  const copySummary = action(async () => {
    const s = await obtain();
    if (!s) return;
    await call("plugin:clipboard|write_text", { text: supportSummary(s) });
    showStatus(t(k("overview.status.copied")));
  });
  const exportJson = action(async () => {
    if (!(await obtain())) return;
    const path = await saveDialog({ defaultPath: "quillora-diagnostics.json", filters: [{ name: "JSON", extensions: ["json"] }] }, call);
    if (!path) return;
    const result = await commands.exportRuntimeDiagnostics(path);
    if (result.status === "error") return failure(result.error);
    showStatus(t(k("overview.status.exported")));
  });
  const exportPackage = action(async () => {
    const s = await obtain();
    if (!s) return;
    const report = supportReport(s, ticket);
    const path = await saveDialog({ defaultPath: "quillora-support-package.zip", filters: [{ name: "ZIP", extensions: ["zip"] }] }, call);
    if (!path) return;
    const result = await commands.exportSupportPackage(path, report);
    if (result.status === "error") return failure(result.error);
    showStatus(t(k("overview.status.supportPackageExported")));
  });
  const sendToSupport = action(async () => {
    const s = await obtain();
    if (!s) return;
    await openUrl(mailtoUrl(mailbox, t(k("overview.support.subject")), mailBody(s, ticket)), call);
    showStatus(t(k("overview.status.supportOpened")));
  });
  const copyText = (row: string, text: string) => {
    call("plugin:clipboard|write_text", { text }).then(
      () => {
        setCopiedRow(row);
        later(() => setCopiedRow((r) => (r === row ? null : r)), COPY_MARK_MS);
      },
      () => {},
    );
  };
  const openLogs = async () => {
    const result = await commands.openLogDir();
    if (result.status === "error") return failure(result.error);
    showStatus(t(k("overview.status.logsOpened")));
  };

  useEffect(() => {
    void refresh();
    void commands.getLogDirPath().then((r) => {
      if (r.status === "ok" && mounted.current) setLogDir(r.data);
    }, () => {});
    void commands.getAppDirPath().then((r) => {
      if (r.status === "ok" && mounted.current) setAppDir(r.data);
    }, () => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const saveFeedback = async () => {
    if (!feedbackSavable(feedback, saving)) return;
    setSaving(true);
    try {
      const result = await commands.submitVoiceFeedbackCommand(feedbackInput(feedback));
      if (result.status === "error") setFeedbackMessage(userFacingError(result.error, t));
      else {
        setFeedbackMessage("Voice feedback saved");
        setFeedback(EMPTY_FEEDBACK);
      }
    } catch (error) {
      setFeedbackMessage(userFacingError(error, t));
    } finally {
      if (mounted.current) setSaving(false);
      later(() => setFeedbackMessage(""), FEEDBACK_MESSAGE_MS);
    }
  };

  const onScroll = () => {
    const box = scroller.current;
    if (!box) return;
    const base = box.getBoundingClientRect().top - box.scrollTop;
    const tops = ANCHORS.map((a) => {
      const el = sectionRefs.current[a];
      return el ? el.getBoundingClientRect().top - base : Number.POSITIVE_INFINITY;
    });
    setAnchor(activeAnchor(tops, box.scrollTop));
  };
  const goTo = (a: Anchor) => {
    const box = scroller.current;
    const el = sectionRefs.current[a];
    if (!box || !el) return;
    const top = el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop - ANCHOR_SCROLL_OFFSET_PX;
    box.scrollTo?.({ top, behavior: "smooth" });
  };
  const section = (a: Anchor, title: string, body: ReactNode, badge?: ReactNode) => (
    <section className="qx-diag-section" data-anchor={a} ref={(el) => void (sectionRefs.current[a] = el)}>
      <h2>
        {title}
        {badge}
      </h2>
      {body}
    </section>
  );

  const health = healthOf(snapshot);
  const events = snapshot ? filterEvents(recentEvents(snapshot, snapId), filter) : [];
  const errorsCount = snapshot?.recent_errors?.length ?? 0;
  const microphoneDetail = (() => {
    const chosen = settings?.selected_microphone;
    const device = typeof chosen === "string" && chosen !== "Default" ? audioDevices.find((d) => d.name === chosen)?.name : undefined;
    return device || snapshot?.selected_microphone || "—";
  })();
  const cloud = cloudRow(reached);
  const paths = appDir ? appPaths(appDir) : null;
  const logLevel = settings?.log_level ?? "info";
  const thresholdValue = threshold ?? settings?.word_correction_threshold ?? 0.18;
  const checklist: { id: string; auto?: boolean; detail?: string }[] = [
    { id: "snapshot", auto: !!snapshot, detail: snapId ?? undefined },
    { id: "version", auto: !!snapshot, detail: snapshot ? `v${snapshot.app_version ?? ""}` : undefined },
    { id: "steps", auto: ticket.steps.trim() !== "" },
    { id: "expected", auto: ticket.expected.trim() !== "" },
    { id: "attach" },
  ];
  const actionButton = (label: string, fn: () => void, testId: string) => (
    <button type="button" className="qx-button" disabled={busy} data-testid={testId} onClick={fn}>
      {label}
    </button>
  );

  return (
    <div className="qx-pref-page qx-diag" ref={scroller} onScroll={onScroll} data-testid="section-DiagnosticsSettings">
      <header className="qx-pref-header qx-diag-header">
        <span>
          {t(k("title"))} <span aria-hidden="true">›</span> {t(k("overview.title"))}
        </span>
        <span className="qx-diag-status" role="status" data-testid="diag-status">
          {status}
        </span>
        <span className="qx-diag-actions">
          {actionButton(t(k("overview.actions.refresh")), () => void refresh(), "diag-refresh-top")}
          {actionButton(t(k("overview.actions.copySummary")), () => void copySummary(), "diag-copy-summary-top")}
          {actionButton(t(k("overview.actions.contactSupport")), () => void sendToSupport(), "diag-send-top")}
        </span>
      </header>

      <div className="qx-diag-title">
        <h1>{t(k("title"))}</h1>
        {snapshot && (
          <span className={`qx-pill ${health}`} data-testid="diag-health">
            {health === "good" ? t(k("health.good")) : t(k("health.warning"))}
          </span>
        )}
        <p className="qx-pref-description">{t(k("description"))}</p>
      </div>

      <div className="qx-diag-card" data-testid="diag-system">
        <div className="qx-pref-title">{t(k("diag.systemState"))}</div>
        <div>{!snapshot ? t(k("health.idle")) : health === "good" ? t(k("health.ok")) : t(k("health.warning"))}</div>
        <div className="qx-pref-description">
          {snapshot ? `${t(k("overview.capturedAt"))} ${eventTime(snapshot.captured_at_ms)}` : t(k("overview.empty"))}
        </div>
        {snapshot && (
          <div className="qx-diag-figures">
            <span>
              {t(k("diag.version"))} <strong>{`v${snapshot.app_version}`}</strong>
            </span>
            <span className={snapshot.input_level_state === "healthy" ? "good" : ""}>
              {t(k("diag.inputLevel"))} <strong data-testid="diag-input-level">{inputLevelText(t, snapshot.input_level_state)}</strong>
            </span>
            <span className={errorsCount === 0 ? "good" : ""}>
              {t(k("diag.recentErrors"))} <strong>{errorsCount}</strong>
            </span>
          </div>
        )}
      </div>

      <div className="qx-status-rows">
        {snapshot ? (
          <>
            <StatusRowView
              testId="diag-row-mic"
              tone={snapshot.selected_microphone_available ? "good" : "bad"}
              label={t(k("diag.mic"))}
              detail={microphoneDetail}
              value={snapshot.selected_microphone_available ? t(k("diag.active")) : t(k("diag.missing"))}
            />
            {accountService ? (
              <StatusRowView
                testId="diag-row-cloud"
                tone={cloud.tone}
                label={t(k("diag.cloud"))}
                detail={email || cloudHost}
                value={cloud.value === "connected" ? t(k("diag.connected")) : t(k("diag.check"))}
              />
            ) : (
              <StatusRowView testId="diag-row-cloud" tone="good" label={t(k("diag.cloud"))} detail={i18nT("auth.unavailable")} value="—" />
            )}
            <StatusRowView
              testId="diag-row-permissions"
              tone={snapshot.microphone_permission_state === "granted" ? "good" : "warning"}
              label={t(k("diag.permissions"))}
              detail={t(k("diag.permMeta"))}
              value={snapshot.microphone_permission_state === "granted" ? t(k("diag.ok")) : t(k("diag.check"))}
            />
            <StatusRowView
              testId="diag-row-model"
              tone={snapshot.selected_model ? "good" : "warning"}
              label={t(k("diag.model"))}
              detail={snapshot.loaded_model_name || snapshot.selected_model || "—"}
              value={snapshot.selected_model ? t(k("diag.installed")) : t(k("diag.notInstalled"))}
            />
          </>
        ) : (
          [t(k("diag.mic")), t(k("diag.cloud")), t(k("diag.permissions")), t(k("diag.model"))].map((label) => (
            <div className="qx-status-row" key={label}>
              <Dot tone="warning" />
              <span className="qx-status-label">{label}</span>
              <span className="qx-status-detail">—</span>
              <span className="qx-status-value">—</span>
            </div>
          ))
        )}
      </div>

      <nav className="qx-anchors" aria-label={t(k("anchor.navigation"))}>
        {ANCHORS.map((a) => (
          <button type="button" key={a} className={`qx-anchor${a === anchor ? " active" : ""}`} aria-current={a === anchor ? "true" : undefined} onClick={() => goTo(a)}>
            {t(k(`anchor.${a}`))}
          </button>
        ))}
      </nav>

      {section(
        "snapshot",
        t(k("snapshot.title")),
        <>
          <div className="qx-diag-id">
            {snapId ? (
              <>
                <code data-testid="diag-snapshot-id">{snapId}</code>
                <button type="button" className="qx-button ghost" aria-label={t(k("snapshot.copyId"))} title={t(k("snapshot.copyId"))} onClick={() => void call("plugin:clipboard|write_text", { text: snapId }).catch(() => {})}>
                  <Icon name="copy" />
                </button>
              </>
            ) : (
              t(k("snapshot.empty"))
            )}
          </div>
          {snapshot && (
            <dl className="qx-diag-facts">
              <dt>{t(k("snapshot.captured"))}</dt>
              <dd>{eventTime(snapshot.captured_at_ms)}</dd>
              <dt>{t(k("snapshot.lifecycle"))}</dt>
              <dd data-testid="diag-lifecycle">
                {snapshot.lifecycle_state ? t(k(`snapshot.states.${snapshot.lifecycle_state}`), { defaultValue: snapshot.lifecycle_state }) : "\u2014"}
              </dd>
              <dt>{t(k("snapshot.version"))}</dt>
              <dd>{snapshot.app_version}</dd>
              <dt>{t(k("snapshot.model"))}</dt>
              <dd data-testid="diag-model">{snapshot.loaded_model_name || snapshot.selected_model || "\u2014"}</dd>
            </dl>
          )}
          <div className="qx-diag-actions">
            {actionButton(t(k("overview.actions.refresh")), () => void refresh(), "diag-refresh")}
            {actionButton(t(k("overview.actions.copySummary")), () => void copySummary(), "diag-copy-summary")}
            {actionButton(t(k("overview.actions.export")), () => void exportJson(), "diag-export-json")}
            {actionButton(t(k("overview.actions.exportSupportPackage")), () => void exportPackage(), "diag-export-package")}
          </div>
          <div className="qx-diag-card">
            <div className="qx-pref-description">{t(k("snapshot.quickSend"))}</div>
            <div className="qx-pref-title">{t(k("snapshot.shareTitle"))}</div>
            <div className="qx-pref-description">{t(k("snapshot.shareDesc"))}</div>
            <div>{snapshot ? t(k("snapshot.ready")) : t(k("snapshot.notReady"))}</div>
            {actionButton(t(k("overview.actions.contactSupport")), () => void sendToSupport(), "diag-send")}
          </div>
        </>,
      )}

      {section(
        "support",
        t(k("support.title")),
        <div className="qx-diag-ticket">
          <div className="qx-pref-title">{t(k("support.formTitle"))}</div>
          {(
            [
              ["summary", "summaryLabel", "summaryPlaceholder", "summaryHint", 1],
              ["steps", "stepsLabel", "stepsPlaceholder", "stepsHint", 3],
              ["expected", "expectedLabel", "expectedPlaceholder", "expectedHint", 2],
            ] as const
          ).map(([field, label, placeholder, hint, rows]) => (
            <label key={field} className="qx-field">
              <span>
                {t(k(`overview.support.${label}`))} <small>{t(k(`overview.support.${hint}`))}</small>
              </span>
              {rows === 1 ? (
                <input data-testid={`ticket-${field}`} placeholder={t(k(`overview.support.${placeholder}`))} value={ticket[field]} onChange={(e) => {
                  const v = e.target.value;
                  setTicket((tk) => ({ ...tk, [field]: v }));
                }} />
              ) : (
                <textarea rows={rows} data-testid={`ticket-${field}`} placeholder={t(k(`overview.support.${placeholder}`))} value={ticket[field]} onChange={(e) => {
                  const v = e.target.value;
                  setTicket((tk) => ({ ...tk, [field]: v }));
                }} />
              )}
            </label>
          ))}
          <div className="qx-pref-title">{t(k("overview.support.checklistTitle"))}</div>
          <ul className="qx-checklist">
            {checklist.map((item) => {
              const ticked = item.auto || !!ticks[item.id];
              return (
                <li key={item.id}>
                  <button
                    type="button"
                    role="checkbox"
                    aria-checked={ticked}
                    data-testid={`check-${item.id}`}
                    onClick={() => {
                      if (!item.auto) setTicks({ ...ticks, [item.id]: !ticks[item.id] });
                    }}
                  >
                    <span className="qc-box" data-checked={ticked ? "true" : "false"} aria-hidden="true" />
                    {t(k(`overview.support.checklist.${item.id}`))}
                    {item.detail && <small> {item.detail}</small>}
                  </button>
                </li>
              );
            })}
          </ul>
          {snapshot && errorsCount > 0 && (
            <ul className="qx-diag-errors">
              {newestErrors(snapshot, 3).map((e, i) => (
                <li key={i}>{`[${e.stage}] ${e.code}: ${e.message}`}</li>
              ))}
            </ul>
          )}
        </div>,
      )}

      {section(
        "logs",
        t(k("logs.title")),
        <>
          <div className="qx-diag-logs-head">
            <code>{t(k("logs.filename"))}</code>
            {snapshot && <span className="qx-badge">{t(k("logs.live"))}</span>}
            {(["all", "info", "warn", "error"] as const).map((f) => (
              <button type="button" key={f} className={`qx-chip${f === filter ? " active" : ""}`} aria-pressed={f === filter} data-testid={`filter-${f}`} onClick={() => setFilter(f)}>
                {t(k(`logs.filters.${f}`))}
              </button>
            ))}
          </div>
          {!snapshot ? (
            <div className="qx-pref-description">{t(k("logs.empty"))}</div>
          ) : events.length === 0 ? (
            <div className="qx-pref-description" data-testid="events-empty">
              {t(k("logs.noMatches"))}
            </div>
          ) : (
            <ol className="qx-events" data-testid="events">
              {events.map((e, i) => (
                <li key={i} className={`qx-event ${e.level}`}>
                  <code>{eventTime(e.at)}</code> <code>{LEVEL_TAGS[e.level]}</code> <span>{e.message}</span>
                </li>
              ))}
            </ol>
          )}
        </>,
      )}

      {section(
        "paths",
        t(k("paths.title")),
        <div className="qx-paths">
          {(
            [
              ["logs", t(k("paths.logs")), logDir],
              ["settings", t(k("paths.settings")), paths?.settings ?? null],
              ["models", t(k("paths.models")), paths?.models ?? null],
            ] as const
          ).map(([row, label, value]) => (
            <div className="qx-path-row" key={row} data-testid={`path-${row}`}>
              <span>{label}</span>
              <code>{value ?? t("common.loading")}</code>
              <button type="button" className="qx-button ghost" disabled={!value} onClick={() => value && copyText(row, value)}>
                {copiedRow === row ? "✓" : t(k("paths.copy"))}
              </button>
              {row === "logs" && (
                <button type="button" className="qx-button ghost" data-testid="open-logs" onClick={() => void openLogs()}>
                  {t(k("paths.open"))}
                </button>
              )}
            </div>
          ))}
        </div>,
      )}

      {section(
        "runtime",
        t(k("runtime.title")),
        <>
          <div className="qx-pref-row">
            <div className="qx-pref-text">
              <span className="qx-pref-title">
                {t(k("logLevel.title"))} <span className="qx-badge" style={{ textTransform: "uppercase" }}>
                  {(LOG_LEVELS as readonly string[]).includes(logLevel) ? t(k(`logLevel.levels.${logLevel}`)) : logLevel}
                </span>
              </span>
              <span className="qx-pref-description">{t(k("logLevel.description"))}</span>
            </div>
            <Select
              label={t(k("logLevel.title"))}
              testId="log-level"
              value={logLevel}
              options={LOG_LEVELS.map((value) => ({ value, label: t(k(`logLevel.levels.${value}`)) }))}
              disabled={isLoading || !!isUpdating.log_level}
              onChange={(v) => void settingsStore().getState().updateSetting("log_level", v)}
            />
          </div>
          <div className="qx-pref-row">
            <div className="qx-pref-text">
              <span className="qx-pref-title">{t(k("updateChecks.title"))}</span>
              <span className="qx-pref-description">{t(k("updateChecks.description"))}</span>
            </div>
            <Switch
              label={t(k("updateChecks.title"))}
              testId="update-checks"
              checked={settings?.update_checks_enabled === true}
              onChange={() => void settingsStore().getState().updateSetting("update_checks_enabled", !(settings?.update_checks_enabled === true))}
            />
          </div>
          <div className="qx-pref-row">
            <div className="qx-pref-text">
              <span className="qx-pref-title">{t(k("wordCorrectionThreshold.title"))}</span>
              <span className="qx-pref-description">{t(k("wordCorrectionThreshold.description"))}</span>
            </div>
            <span className="qx-inner-row">
              <input
                type="range"
                min={0}
                max={1}
                step={0.01}
                data-testid="word-threshold"
                aria-label={t(k("wordCorrectionThreshold.title"))}
                value={thresholdValue}
                onChange={(e) => {
                  const v = Number(e.target.value);
                  setThreshold(v);
                  thresholdUpdater(v);
                }}
              />
              <code>{thresholdValue.toFixed(2)}</code>
            </span>
          </div>
          <div className="qx-pref-row">
            <div className="qx-pref-text">
              <span className="qx-pref-title">{t(k("micDiag.title"))}</span>
              <span className="qx-pref-description">{t(k("micDiag.description"))}</span>
            </div>
            {actionButton(t(k("micDiag.launch")), () => void refresh(), "mic-test-run")}
          </div>
        </>,
      )}

      {section(
        "lab",
        t(k("labs.title")),
        <div className="qx-diag-ticket" data-testid="voice-feedback">
          <p className="qx-pref-description">{t(k("voiceFeedback.description"))}</p>
          {(
            [
              ["expected", "voiceFeedback.expectedLabel", "voiceFeedback.expectedPlaceholder"],
              ["actual", "voiceFeedback.actualLabel", "voiceFeedback.actualPlaceholder"],
            ] as const
          ).map(([field, label, placeholder]) => (
            <label key={field} className="qx-field">
              <span>{t(k(label))}</span>
              <textarea rows={3} data-testid={`feedback-${field}`} placeholder={t(k(placeholder))} value={feedback[field]} onChange={(e) => {
                const v = e.target.value;
                setFeedback((f) => ({ ...f, [field]: v }));
              }} />
            </label>
          ))}
          <label className="qx-field">
            <span>
              {t(k("voiceFeedback.notesLabel"))} <small>{t(k("voiceFeedback.notesHint"))}</small>
            </span>
            <input data-testid="feedback-notes" placeholder={t(k("voiceFeedback.notesPlaceholder"))} value={feedback.notes} onChange={(e) => {
                const v = e.target.value;
                setFeedback((f) => ({ ...f, notes: v }));
              }} />
          </label>
          <label className="qx-field">
            <span>{t(k("voiceFeedback.languageLabel"))}</span>
            <input data-testid="feedback-language" placeholder={t(k("voiceFeedback.languagePlaceholder"))} value={feedback.language} onChange={(e) => {
                const v = e.target.value;
                setFeedback((f) => ({ ...f, language: v }));
              }} />
          </label>
          <label className="qx-field">
            <span>
              {t(k("voiceFeedback.tagsLabel"))} <small>{t(k("voiceFeedback.tagsSep"))}</small>
            </span>
            <input data-testid="feedback-tags" placeholder={t(k("voiceFeedback.tagsPlaceholder"))} value={feedback.tags} onChange={(e) => {
                const v = e.target.value;
                setFeedback((f) => ({ ...f, tags: v }));
              }} />
          </label>
          <label className="qx-check">
            <input type="checkbox" data-testid="feedback-keep-audio" checked={feedback.keepAudio} onChange={(e) => {
                const v = e.target.checked;
                setFeedback((f) => ({ ...f, keepAudio: v }));
              }} />
            {t(k("voiceFeedback.keepAudio"))}
          </label>
          <div className="qx-diag-actions">
            <button type="button" className="qx-button" data-testid="feedback-save" disabled={!feedbackSavable(feedback, saving)} onClick={() => void saveFeedback()}>
              {t(k("voiceFeedback.save"))}
            </button>
            <button type="button" className="qx-button ghost" disabled={saving} onClick={() => setFeedback({ ...EMPTY_FEEDBACK, keepAudio: feedback.keepAudio })}>
              {t(k("voiceFeedback.cancel"))}
            </button>
          </div>
          {feedbackMessage && (
            <div role="status" data-testid="feedback-message">
              {feedbackMessage}
            </div>
          )}
        </div>,
        <span className="qx-badge">{t(k("labs.badge"))}</span>,
      )}
      <span hidden data-testid="diag-model-name">
        {snapshot ? modelName(snapshot) : ""}
      </span>
    </div>
  );
}

export default function DiagnosticsSettings() {
  return <DiagnosticsPage />;
}
