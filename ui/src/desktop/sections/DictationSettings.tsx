// The "Call recap" section: the dictation shortcut, insertion, microphone, start method,
// spoken language, the microphone level test and the replacement dictionary.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/bindings";
import { unusableModelLine } from "../../lib/modelProblem";
import { useReadiness } from "../../lib/readiness";
import { t as pageT } from "../../i18n";
import { onMicLevel } from "../../lib/pageEvents";
import { useSettingsStore, settingsStore } from "../../stores/settingsStore";
import {
  addErrorText,
  autoInsertOn,
  displayedMicrophone,
  effectiveStartMethod,
  LEVEL_IDLE,
  LEVEL_UNAVAILABLE,
  menuLabel,
  nextLevel,
  PREVIEW_ENTRIES,
  replacementToAdd,
  shortMethodLabel,
  levelKey,
  microphoneText,
  deviceLabel,
  shortcutCaps,
  spokenLanguage,
  START_METHODS,
  TRANSCRIPTION_LANGUAGES,
  transcribeBinding,
  type DictionaryEntry,
  type LevelState,
} from "./dictation/dictationRules";
import { useShortcutCapture } from "../settings/shortcutCapture";
import { captureLabel } from "../settings/shortcutKeys";
import { Card, Switch, useOutsideClose } from "../components/controls";
import { ModelMissingBanner } from "./dictation/ModelMissingBanner";
import "./dictation/dictation.css";

type Tab = "reglages" | "termes";

// The framework takes only its two readiness events from pages, so the lead to the CRM
// outputs is the shell's page-internal navigation request, which the shell follows the same way.
const leadToActions = () => void window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: "postprocessing" }));

// The home's line for each reason the start-up warm-up status gives (lib/readiness).
export const READINESS_KEYS: Record<string, string> = {
  ready: "home.readiness.ready",
  no_model_selected: "home.readiness.noModel",
  model_not_downloaded: "home.readiness.noModel",
  preparing_model: "home.readiness.modelLoading",
  preparing_microphone: "home.readiness.microphonePreparing",
  microphone_error: "home.readiness.microphoneMissing",
  model_error: "home.readiness.modelError",
};

// The microphone level test: subscribed to "mic-level" while it runs, ended on leaving.
function useLevelTest() {
  const [running, setRunning] = useState(false);
  const [level, setLevel] = useState<LevelState>(LEVEL_IDLE);
  const unsubscribe = useRef<(() => void) | null>(null);
  const active = useRef(false);

  const drop = () => {
    unsubscribe.current?.();
    unsubscribe.current = null;
  };

  const stop = useCallback(() => {
    if (!active.current) return;
    active.current = false;
    drop();
    void commands.stopMicrophoneLevelTest().catch(() => {});
    setRunning(false);
    setLevel(LEVEL_IDLE);
  }, []);

  const start = useCallback(async () => {
    if (active.current) return;
    active.current = true;
    setRunning(true);
    unsubscribe.current = onMicLevel((payload) => {
      if (active.current) setLevel((s) => nextLevel(s, payload));
    });
    let failed = false;
    try {
      failed = (await commands.startMicrophoneLevelTest()).status === "error";
    } catch {
      failed = true;
    }
    if (failed && active.current) {
      active.current = false;
      drop();
      setRunning(false);
      setLevel(LEVEL_UNAVAILABLE);
    }
  }, []);

  useEffect(() => stop, [stop]);
  return { running, level, start, stop, toggle: () => (active.current ? stop() : void start()) };
}

function Caps({ keys }: { keys: string[] }) {
  return (
    <span className="qd-caps">
      {keys.map((k, i) => (
        <span key={i} className="qd-cap">
          {k}
        </span>
      ))}
    </span>
  );
}

function Gauge({ level }: { level: LevelState }) {
  const { t } = useTranslation();
  return (
    <div className="qd-level">
      <div className="qd-gauge" data-testid="mic-gauge" data-width={level.width.toFixed(1)}>
        <div style={{ width: `${level.width}%` }} />
      </div>
      <span className={`qd-level-label tone-${level.tone}`} data-testid="mic-level-label">
        {t(levelKey(level.label))}
      </span>
    </div>
  );
}

function Entries({ entries, limit, onDelete }: { entries: DictionaryEntry[]; limit?: number; onDelete: (from: string) => void }) {
  const { t } = useTranslation();
  if (entries.length === 0) return <p className="qd-empty">{t("settings.dictation.replacements.empty")}</p>;
  return (
    <ul className="qd-entries" data-testid="replacement-list">
      {(limit ? entries.slice(0, limit) : entries).map((e) => (
        <li key={e.from}>
          <span>{`"${e.from}"`}</span>
          <span className="qd-arrow">→</span>
          <span>{e.to}</span>
          <button type="button" className="qd-icon" aria-label={t("common.delete")} title={t("common.delete")} onClick={() => onDelete(e.from)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export default function DictationSettings() {
  const { t } = useTranslation();
  const readiness = useReadiness();
  const settings = useSettingsStore((s) => s.settings);
  const devices = useSettingsStore((s) => s.audioDevices);
  const update = (key: string, value: unknown) => settingsStore().getState().updateSetting(key, value);

  const [tab, setTab] = useState<Tab>("reglages");
  const [entries, setEntries] = useState<DictionaryEntry[]>([]);
  const [heard, setHeard] = useState("");
  const [replacement, setReplacement] = useState("");
  const [addError, setAddError] = useState<string | null>(null);
  const [micMenu, setMicMenu] = useState(false);
  const [langMenu, setLangMenu] = useState(false);
  const test = useLevelTest();
  const binding = transcribeBinding(settings);
  const shortcutControl = useRef<HTMLButtonElement>(null);
  const capture = useShortcutCapture("transcribe", shortcutControl);

  const closeMic = useCallback(() => setMicMenu(false), []);
  const closeLang = useCallback(() => setLangMenu(false), []);
  const micRef = useOutsideClose(micMenu, closeMic);
  const langRef = useOutsideClose(langMenu, closeLang);

  const loadEntries = useCallback(async () => {
    try {
      const r = await commands.getDictionary();
      setEntries(r.status === "ok" && Array.isArray(r.data) ? r.data : []);
    } catch {
      setEntries([]);
    }
  }, []);
  useEffect(() => void loadEntries(), [loadEntries]);

  const add = async () => {
    const wanted = replacementToAdd(heard, replacement);
    if ("error" in wanted) return setAddError(t(wanted.error));
    try {
      const r = await commands.addDictionaryEntry(wanted.from, wanted.to);
      if (r.status === "error") return setAddError(addErrorText(r.error, t));
      setHeard("");
      setReplacement("");
      setAddError(null);
      await loadEntries();
    } catch (error) {
      setAddError(addErrorText(error, t));
    }
  };

  const remove = async (from: string) => {
    try {
      await commands.removeDictionaryEntry(from);
    } catch {
      // the list below shows what the backend holds
    }
    await loadEntries();
  };

  const method = effectiveStartMethod(settings);
  const microphone = microphoneText(displayedMicrophone(settings, devices), t);
  const insertOn = autoInsertOn(settings);
  const language = spokenLanguage(settings);
  const defaultDevice = devices.find((d) => d.is_default);
  const languageLabel = t((TRANSCRIPTION_LANGUAGES.find((l) => l.value === language) ?? TRANSCRIPTION_LANGUAGES[0]).labelKey);

  const onFieldKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void add();
    }
  };

  const replacementsHeading = (
    <>
      {t("settings.dictation.replacements.title")}<span className="qd-muted">{` · ${entries.length}`}</span>
    </>
  );

  return (
    <div className="qd-page" data-testid="section-DictationSettings">
      <ModelMissingBanner />
      <div className="qd-hero">
        <div className="qd-hero-main">
          <p className="qd-status">{t("settings.dictation.hero.status")}</p>
          {readiness && READINESS_KEYS[readiness.reason] && (
            <p className="qd-readiness" data-testid="dictation-readiness" data-can-record={readiness.canRecord ? "true" : "false"} role="status">
              {unusableModelLine(pageT, readiness) ?? t(READINESS_KEYS[readiness.reason])}
            </p>
          )}
          <h1>
            {`${t("settings.dictation.hero.title")} `}
            <em>{t("settings.dictation.hero.titleEm")}</em>
          </h1>
          <p className="qd-lead">{t("settings.dictation.hero.lead")}</p>
          <div className="qd-press">
            <span>{t("settings.dictation.hero.pressAfterCall")}</span>
            <Caps keys={shortcutCaps(binding)} />
            <span>·</span>
            <span data-testid="method-short-label">{shortMethodLabel(method, t)}</span>
          </div>
          <ol className="qd-steps">
            <li>{t("settings.dictation.hero.stepClick")}</li>
            <li>{t("settings.dictation.hero.stepPress")}</li>
            <li>{t("settings.dictation.hero.stepSay")}</li>
          </ol>
          <p className="qd-example">{t("settings.dictation.hero.example")}</p>
          <div className="qd-hero-actions">
            <button type="button" className="qd-primary" data-testid="hero-mic-test" onClick={test.toggle}>
              {test.running ? t("settings.dictation.hero.stopMicTest") : t("settings.dictation.hero.checkMic")}
            </button>
            <button type="button" className="qd-secondary" data-testid="see-outputs" onClick={leadToActions}>
              {t("settings.dictation.hero.seeOutputs")}
            </button>
          </div>
        </div>
        <div className="qd-mic-card">
          <span className="qd-muted">{t("settings.dictation.hero.input")}</span>
          <strong data-testid="hero-microphone">{microphone}</strong>
          <span className="qd-muted">{t("settings.dictation.hero.level")}</span>
          <Gauge level={test.level} />
        </div>
      </div>

      <div className="qd-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "reglages"} onClick={() => setTab("reglages")}>
          {t("settings.dictation.tabs.setup")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "termes"} data-testid="tab-terms" onClick={() => setTab("termes")}>
          {`${t("settings.dictation.tabs.terms")} `}
          <span className="qd-count">{entries.length}</span>
        </button>
      </div>

      {tab === "reglages" ? (
        <div className="qd-body">
          <Card title={t("settings.dictation.shortcutGroup.title")} testId="group-shortcut">
            <div className="qd-row">
              <div>
                <strong>{t("settings.dictation.shortcutGroup.shortcut")}</strong>
                <p>{t("settings.dictation.shortcutGroup.shortcutDescription")}</p>
              </div>
              <button
                type="button"
                ref={shortcutControl}
                className={`qd-shortcut${capture.capturing ? " capturing" : ""}`}
                title={t("settings.dictation.shortcutGroup.changeShortcut")}
                data-testid="shortcut-button"
                data-capturing={capture.capturing ? "true" : "false"}
                onClick={capture.start}
              >
                {capture.capturing ? captureLabel(capture.collected) : <Caps keys={shortcutCaps(binding)} />}
              </button>
            </div>
            <div className="qd-row">
              <div>
                <strong>{t("settings.dictation.shortcutGroup.autoInsert")}</strong>
                <p>{t("settings.dictation.shortcutGroup.autoInsertDescription")}</p>
              </div>
              <Switch label={t("settings.dictation.shortcutGroup.autoInsert")} testId="auto-insert" checked={insertOn} onChange={(on) => void update("paste_method", on ? "ctrl_v" : "none")} />
            </div>
          </Card>

          <Card
            title={t("settings.dictation.microphone.title")}
            action={
              <button type="button" className="qd-link" data-testid="mic-test-link" onClick={test.toggle}>
                {test.running ? t("settings.dictation.microphone.stop") : t("settings.dictation.microphone.test")}
              </button>
            }
          >
            <div className="qd-row">
              <div>
                <strong>{t("settings.dictation.microphone.input")}</strong>
                <p>{t("settings.dictation.microphone.detected", { microphone })}</p>
              </div>
              <div className="qd-menu-anchor" ref={micRef}>
                <button type="button" className="qd-select" data-testid="mic-menu-button" onClick={() => setMicMenu((v) => !v)}>
                  {menuLabel(microphone)}
                </button>
                {micMenu && devices.length > 0 && (
                  <div className="qd-menu" role="menu" data-testid="mic-menu">
                    {devices.map((d) => (
                      <button
                        key={`${d.index}:${d.name}`}
                        type="button"
                        role="menuitemradio"
                        aria-checked={microphoneText(deviceLabel(d), t) === microphone}
                        onClick={async () => {
                          setMicMenu(false);
                          await update("selected_microphone", d.name);
                          await update("selected_microphone_index", d.index);
                        }}
                      >
                        <span>{d === defaultDevice ? t("settings.dictation.microphone.defaultMark", { name: microphoneText(deviceLabel(d), t) }) : microphoneText(deviceLabel(d), t)}</span>
                        {microphoneText(deviceLabel(d), t) === microphone && <span aria-hidden="true">✓</span>}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            </div>
          </Card>

          <Card title={t("settings.dictation.startMethod.title")}>
            <div className="qd-methods">
              {START_METHODS.map((m) => (
                <button
                  key={m.id}
                  type="button"
                  className="qd-method"
                  aria-pressed={method === m.id}
                  data-method={m.id}
                  onClick={() => void update("recording_mode", m.id)}
                >
                  <strong>{t(m.titleKey)}</strong>
                  <span>{t(m.descriptionKey)}</span>
                </button>
              ))}
            </div>
          </Card>

          <Card title={t("settings.dictation.spokenLanguage.title")}>
            <div className="qd-row">
              <p>{t("settings.dictation.spokenLanguage.description")}</p>
              <div className="qd-menu-anchor" ref={langRef}>
                <button type="button" className="qd-select" data-testid="language-button" onClick={() => setLangMenu((v) => !v)}>
                  {languageLabel}
                </button>
                {langMenu && (
                  <div className="qd-menu" role="menu">
                    {TRANSCRIPTION_LANGUAGES.map((l) => (
                      <button
                        key={l.value}
                        type="button"
                        role="menuitemradio"
                        aria-checked={l.value === language}
                        onClick={() => {
                          setLangMenu(false);
                          void update("selected_language", l.value);
                        }}
                      >
                        <span>{t(l.labelKey)}</span>
                        {l.value === language && <span aria-hidden="true">✓</span>}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            </div>
          </Card>

          <Card title={t("settings.dictation.outputs.title")}>
            <div className="qd-row">
              <p>{t("settings.dictation.outputs.description")}</p>
              <button type="button" className="qd-secondary" onClick={leadToActions}>
                {t("settings.dictation.outputs.open")}
              </button>
            </div>
          </Card>

          <Card
            title={replacementsHeading}
            action={
              <button type="button" className="qd-link" onClick={() => setTab("termes")}>
                {t("settings.dictation.replacements.manageAll")}
              </button>
            }
          >
            <Entries entries={entries} limit={PREVIEW_ENTRIES} onDelete={(from) => void remove(from)} />
          </Card>
        </div>
      ) : (
        <div className="qd-body">
          <Card title={replacementsHeading}>
            <div className="qd-add">
              <input
                className={addError ? "invalid" : undefined}
                placeholder={t("settings.dictation.replacements.heard")}
                aria-label={t("settings.dictation.replacements.heard")}
                value={heard}
                data-testid="replacement-from"
                onChange={(e) => {
                  setHeard(e.target.value);
                  setAddError(null);
                }}
                onKeyDown={onFieldKey}
              />
              <span className="qd-arrow">→</span>
              <input
                className={addError ? "invalid" : undefined}
                placeholder={t("settings.dictation.replacements.replaceWith")}
                aria-label={t("settings.dictation.replacements.replaceWith")}
                value={replacement}
                data-testid="replacement-to"
                onChange={(e) => {
                  setReplacement(e.target.value);
                  setAddError(null);
                }}
                onKeyDown={onFieldKey}
              />
              <button type="button" className="qd-primary" data-testid="replacement-add" onClick={() => void add()}>
                {t("settings.dictation.replacements.add")}
              </button>
            </div>
            {addError && (
              <p className="qd-error" role="alert" data-testid="replacement-error">
                {addError}
              </p>
            )}
            <Entries entries={entries} onDelete={(from) => void remove(from)} />
          </Card>
        </div>
      )}
    </div>
  );
}
