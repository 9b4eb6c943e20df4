// The "Settings" section: general, dictation, data, support and reset groups, with the
// local engine panel. Texts are fixed English except where a translation key is named; the
// rows and notes this build adds (recordings, keyring, the local-only engine) come from the tables.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { hasAccountService } from "../../auth";
import { invoke as bridgeInvoke } from "../../lib/bridge";
import { createCommands, type AppSettings } from "../../lib/bindings";
import type { InvokeFn } from "../../lib/commands";
import { toast as pageToast } from "../../lib/toasts";
import { changeAppLanguage, SUPPORTED_LANGUAGES } from "../../i18n";
import { settingsStore, useSettingsStore } from "../../stores/settingsStore";
import { modelErrorText, modelStore, useModelStore } from "../../stores/modelStore";
import { useInstallByHand } from "../onboarding/FirstRunDownload";
import { AccountUnavailable } from "../components/AccountUnavailable";
import { Icon, Row, Select, Switch, useOutsideClose } from "../components/controls";
import { ClearAllHistoryButton, ExportHistoryButton, TranscribeFileButton } from "./history/HistoryButtons";
import {
  addCustomWord,
  currentGroupIndex,
  customWordAddable,
  downloadPercent,
  engineIsLocal,
  languageLabel,
  LOCAL_MODEL_ID,
  localDownloading,
  localSubtitle,
  matchingLanguages,
  type EngineView,
} from "./preferences/preferencesRules";
import "./preferences/preferences.css";

export const RESET_CONFIRM_KEY = "settings.page.resetSettings.confirm";

const GROUPS = ["general", "dictation", "data", "support", "reset"] as const;

export interface PreferencesDeps {
  invoke?: InvokeFn;
  confirm?: (text: string) => boolean;
  toast?: { error: (title: string) => unknown };
}

function InfoButton({ text, label }: { text: string; label: string }) {
  return (
    <button type="button" className="qx-info" title={text} aria-label={label}>
      <Icon name="info" />
    </button>
  );
}

function LanguagePicker({ value, disabled, onPick, onReset }: { value: AppSettings["selected_language"]; disabled: boolean; onPick: (v: string) => void; onReset: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const close = useCallback(() => {
    setOpen(false);
    setSearch("");
  }, []);
  const box = useOutsideClose(open, close);
  const tr = (key: string, values?: Record<string, unknown>) => String(t(key, (values ?? {}) as never));
  const listed = matchingLanguages(search, tr);
  const pick = (v: string) => {
    onPick(v);
    close();
  };
  return (
    <div className="qx-picker" ref={box}>
      <button type="button" className="qx-button" data-testid="language-picker" disabled={disabled} onClick={() => (open ? close() : setOpen(true))}>
        {languageLabel(value, tr)}
      </button>
      <button type="button" className="qx-button ghost" aria-label={t("common.reset")} title={t("common.reset")} data-testid="language-reset" disabled={disabled} onClick={onReset}>
        ↺
      </button>
      {disabled && <span className="qx-spinner" aria-hidden="true" />}
      {open && (
        <div className="qx-picker-list">
          <input
            autoFocus
            data-testid="language-search"
            aria-label={t("settings.general.language.searchPlaceholder")}
            placeholder={t("settings.general.language.searchPlaceholder")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && listed[0]) {
                e.preventDefault();
                pick(listed[0].value);
              } else if (e.key === "Escape") {
                e.preventDefault();
                close();
              }
            }}
          />
          {listed.length === 0 ? (
            <div className="qx-picker-empty">{t("settings.general.language.noResults")}</div>
          ) : (
            <div className="qx-picker-options" role="listbox" aria-label={t("settings.general.language.title")}>
              {listed.map((l) => (
                <button type="button" role="option" aria-selected={l.value === value} key={l.value} className="qx-picker-option" onClick={() => pick(l.value)}>
                  {l.label}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function CustomWords({ words, updating, onChange, toast }: { words: string[]; updating: boolean; onChange: (w: string[]) => void; toast: { error: (title: string) => unknown } }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const add = () => {
    if (updating || !customWordAddable(text)) return;
    const outcome = addCustomWord(words, text);
    if (outcome.kind === "duplicate") toast.error(t("settings.advanced.customWords.duplicate", { word: outcome.word }));
    else if (outcome.kind === "add") {
      onChange(outcome.words);
      setText("");
    }
  };
  return (
    <div className="qx-words">
      <div className="qx-words-entry">
        <input
          data-testid="custom-word-input"
          aria-label={t("settings.advanced.customWords.placeholder")}
          placeholder={t("settings.advanced.customWords.placeholder")}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="qx-button" data-testid="custom-word-add" disabled={updating || !customWordAddable(text)} onClick={add}>
          {t("settings.advanced.customWords.add")}
        </button>
      </div>
      <div className="qx-chips">
        {words.map((w) => (
          <button type="button" key={w} className="qx-chip" data-testid="custom-word-chip" onClick={() => onChange(words.filter((x) => x !== w))}>
            {w} ×
          </button>
        ))}
      </div>
    </div>
  );
}

function EnginePanel() {
  const accountService = hasAccountService();
  const mode = useSettingsStore((s) => s.settings?.transcription_engine_mode);
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const downloading = useModelStore((s) => s.downloadingModels);
  const progress = useModelStore((s) => s.downloadProgress);
  const initialized = useModelStore((s) => s.initialized);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const { t } = useTranslation();
  const view: EngineView = { models, currentModel, downloading, progress };
  const local = engineIsLocal(mode);
  const byHand = useInstallByHand(local);
  const installed = !!models.find((m) => m.id === LOCAL_MODEL_ID)?.is_downloaded;

  // A model installed by hand while this page is open is taken into use at once.
  useEffect(() => {
    if (local && installed && !currentModel) void modelStore().getState().selectModel(LOCAL_MODEL_ID);
  }, [local, installed, currentModel]);

  useEffect(() => {
    if (local && !initialized) void modelStore().getState().initialize();
  }, [local, initialized]);

  const choose = async (next: "groq_cloud" | "local") => {
    await settingsStore().getState().updateSetting("transcription_engine_mode", next);
    if (next === "local" && !modelStore().getState().initialized) await modelStore().getState().initialize();
  };
  const download = async () => {
    setFailure(null);
    if (!modelStore().getState().initialized) await modelStore().getState().initialize();
    if (!(await modelStore().getState().downloadModel(LOCAL_MODEL_ID))) setFailure(modelStore().getState().error || null);
  };
  const uninstall = async () => {
    setDeleting(true);
    try {
      await modelStore().getState().deleteModel(modelStore().getState().currentModel);
    } finally {
      setDeleting(false);
      setConfirming(false);
    }
  };

  let control: ReactNode;
  if (localDownloading(view)) control = <span data-testid="engine-progress">{downloadPercent(view)}</span>;
  else if (!currentModel && byHand) control = null;
  else if (!currentModel)
    control = (
      <button type="button" className="qx-button" data-testid="engine-download" onClick={() => void download()}>
        {t("settings.engine.download")}
      </button>
    );
  else if (!confirming)
    control = (
      <button type="button" className="qx-button" data-testid="engine-uninstall" onClick={() => setConfirming(true)}>
        {t("settings.engine.uninstall")}
      </button>
    );
  else
    control = (
      <span className="qx-inline-confirm">
        <button type="button" className="qx-button" disabled={deleting} onClick={() => setConfirming(false)}>
          {t("common.cancel")}
        </button>
        <button type="button" className="qx-button danger" data-testid="engine-confirm" disabled={deleting} onClick={() => void uninstall()}>
          {deleting ? "..." : t("settings.engine.confirm")}
        </button>
      </span>
    );

  return (
    <div className="qx-engine" data-testid="engine-panel">
      <div className="qx-pref-title">{t("settings.engine.title")}</div>
      <div className="qx-pref-description" data-testid="engine-description">
        {accountService
          ? t("settings.engine.cloudDescription")
          : t("settings.localEngine.description")}
      </div>
      <div className="qx-engine-cards">
        {accountService ? (
          <button type="button" className={`qx-engine-card${!local ? " active" : ""}`} data-testid="engine-cloud" onClick={() => void choose("groq_cloud")}>
            <span className="qx-pref-title">{t("settings.page.cloud.title")}</span>
            <span className="qx-pref-description">{t("settings.engine.cloudIncluded")}</span>
          </button>
        ) : (
          <button type="button" className="qx-engine-card" data-testid="engine-cloud" disabled aria-disabled="true">
            <span className="qx-pref-title">{t("settings.page.cloud.title")}</span>
            <AccountUnavailable testId="engine-cloud-unavailable" />
          </button>
        )}
        <button type="button" className={`qx-engine-card${local ? " active local" : ""}`} data-testid="engine-local" onClick={() => void choose("local")}>
          <span className="qx-pref-title">{t("settings.engine.local")}</span>
          <span className="qx-pref-description" data-testid="engine-local-status">
            {localSubtitle(view, (key, values) => String(t(key, (values ?? {}) as never)))}
          </span>
        </button>
      </div>
      {accountService ? (
        <div className="qx-engine-note">
          <strong>{t("settings.engine.cloudNoteTitle")}</strong> {t("settings.engine.cloudNote")}
        </div>
      ) : (
        <div className="qx-engine-note" data-testid="engine-local-note">
          <strong>{t("settings.localEngine.notePath")}</strong> {t("settings.localEngine.note")}
        </div>
      )}
      {local && byHand && !currentModel && (
        <div className="qx-pref-description" data-testid="engine-install-by-hand">
          {t("onboarding.firstUse.install.byHand")}
        </div>
      )}
      {failure !== null && (
        <div className="qx-pref-description" style={{ color: "#e5484d" }} role="alert" data-testid="engine-download-error">
          {modelErrorText(failure, (k, o) => String(t(k, (o ?? {}) as Record<string, unknown>)), t("onboarding.firstRun.errorDownloadFailed"))}
        </div>
      )}
      <div className="qx-pref-row">
        <div className="qx-pref-description">
          {accountService ? t("settings.engine.keepLocal") : t("settings.localEngine.onlyEngine")}
        </div>
        <div className="qx-pref-control">{control}</div>
      </div>
    </div>
  );
}

export function PreferencesPage({ deps = {} }: { deps?: PreferencesDeps }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const defaults = useSettingsStore((s) => s.defaultSettings);
  const isUpdating = useSettingsStore((s) => s.isUpdating);
  const update = (key: string, value: unknown) => settingsStore().getState().updateSetting(key, value);
  const call = deps.invoke ?? bridgeInvoke;
  const confirmFn = deps.confirm ?? ((text: string) => window.confirm(text));
  const toaster = deps.toast ?? pageToast;

  const scroller = useRef<HTMLDivElement>(null);
  const groupRefs = useRef<(HTMLElement | null)[]>([]);
  const [group, setGroup] = useState(0);
  const [localOpen, setLocalOpen] = useState(false);

  const onScroll = () => {
    const box = scroller.current;
    if (!box) return;
    const base = box.getBoundingClientRect().top - box.scrollTop;
    const tops = groupRefs.current.map((el) => (el ? el.getBoundingClientRect().top - base : Number.POSITIVE_INFINITY));
    setGroup(currentGroupIndex(tops, box.scrollTop));
  };

  const appLanguage = settings?.app_language ?? "en";
  const autostart = settings?.autostart_enabled === true;
  const overlayOn = (settings?.overlay_position ?? "bottom") !== "none";
  const words = Array.isArray(settings?.custom_words) ? settings!.custom_words : [];
  const cloudOn = settings?.post_process_enabled === true && settings?.post_process_provider_id === "quillora-cloud";
  // The backend says so in its settings reply for the rest of the session.
  const keyringUnavailable = settings?.credential_store === "unavailable";

  const setLaunchAtStartup = async (on: boolean) => {
    await update("autostart_enabled", on);
    await update("start_hidden", on);
  };
  const chooseAppLanguage = async (code: string) => {
    await changeAppLanguage(code);
    await update("app_language", code);
  };
  const reset = async () => {
    if (!confirmFn(t(RESET_CONFIRM_KEY))) return;
    const result = await createCommands(call).resetAllSettings();
    if (result.status === "error") {
      console.error("Failed to reset settings:", result.error);
      toaster.error(String(result.error));
      return;
    }
    await settingsStore().getState().refreshSettings();
  };
  const toDebug = () => window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: "debug" }));
  const ref = (i: number) => (el: HTMLElement | null) => {
    groupRefs.current[i] = el;
  };

  return (
    <div className="qx-pref-page" ref={scroller} onScroll={onScroll} data-testid="section-PreferencesSettings">
      <h1 className="qx-sr-only">{t("sidebar.settings")}</h1>
      <header className="qx-pref-header">
        {t("settings.page.header")} <span aria-hidden="true">›</span> <span data-testid="pref-current-group">{t(`settings.page.groups.${GROUPS[group]}`)}</span>
      </header>

      <section ref={ref(0)} className="qx-pref-group">
        <h2>{t("settings.page.groups.general")}</h2>
        {keyringUnavailable && (
          <div role="status">
            <Row
              testId="keyring-unavailable"
              title={t("settings.keyringUnavailable.title")}
              description={t("settings.keyringUnavailable.description")}
            />
          </div>
        )}
        <Row title={t("settings.page.appLanguage.title")} description={t("settings.page.appLanguage.description")}>
          <Select
            label={t("settings.page.appLanguage.title")}
            testId="app-language"
            value={appLanguage}
            options={SUPPORTED_LANGUAGES.map((l) => ({ value: l.code, label: l.nativeName }))}
            disabled={!!isUpdating.app_language}
            onChange={(v) => void chooseAppLanguage(v)}
          />
        </Row>
        <Row title={t("settings.page.launchAtStartup.title")} description={t("settings.page.launchAtStartup.description")}>
          <Switch label={t("settings.page.launchAtStartup.title")} testId="launch-at-startup" checked={autostart} onChange={(v) => void setLaunchAtStartup(v)} />
        </Row>
        <Row title={t("settings.page.recordingOverlay.title")} description={t("settings.page.recordingOverlay.description")}>
          <Switch label={t("settings.page.recordingOverlay.title")} testId="recording-overlay-switch" checked={overlayOn} onChange={(v) => void update("overlay_position", v ? "bottom" : "none")} />
        </Row>
      </section>

      <section ref={ref(1)} className="qx-pref-group">
        <h2>{t("settings.page.groups.dictation")}</h2>
        <Row title={t("settings.page.spokenLanguage.title")} description={t("settings.page.spokenLanguage.description")}>
          <div className="qx-inner-row">
            <span>{t("settings.general.language.title")}</span>
            <InfoButton text={t("settings.general.language.description")} label={t("common.moreInformation")} />
            <LanguagePicker
              value={settings?.selected_language ?? "en"}
              disabled={!!isUpdating.selected_language}
              onPick={(v) => void update("selected_language", v)}
              onReset={() => {
                if (defaults && "selected_language" in defaults) void update("selected_language", defaults.selected_language);
              }}
            />
          </div>
        </Row>
        <Row
          title={t("settings.page.customWords.title")}
          badge={<span className="qx-badge" data-testid="custom-word-count">{words.length}</span>}
          description={t("settings.page.customWords.description")}
        >
          <div className="qx-inner-row">
            <span>{t("settings.advanced.customWords.title")}</span>
            <InfoButton text={t("settings.advanced.customWords.description")} label={t("common.moreInformation")} />
          </div>
          <CustomWords words={words} updating={!!isUpdating.custom_words} onChange={(w) => void update("custom_words", w)} toast={toaster} />
        </Row>
        <Row
          id="cloud-post-process-toggle"
          title={t("settings.page.cloud.title")}
          badge={<span className="qx-badge">{cloudOn ? t("settings.page.cloud.active") : t("settings.page.cloud.inactive")}</span>}
          description={t("settings.page.cloud.description")}
        >
          {hasAccountService() ? (
            <Switch label={t("settings.page.cloud.title")} testId="cloud-post-process" checked={cloudOn} onChange={(v) => void update("post_process_enabled", v)} />
          ) : (
            <AccountUnavailable testId="cloud-post-process-unavailable" />
          )}
        </Row>
      </section>

      <section ref={ref(2)} className="qx-pref-group">
        <h2>{t("settings.page.groups.data")}</h2>
        <Row title={t("settings.keepRecordings.title")} description={t("settings.keepRecordings.description")}>
          <Switch
            label={t("settings.keepRecordings.title")}
            testId="save-audio-recordings"
            checked={settings?.save_audio_recordings === true}
            onChange={(v) => void update("save_audio_recordings", v)}
          />
        </Row>
        <Row title={t("settings.page.transcribeFile.title")} description={t("settings.page.transcribeFile.description")}>
          <TranscribeFileButton />
        </Row>
        <Row title={t("settings.page.exportData.title")} description={t("settings.page.exportData.description")}>
          <ExportHistoryButton formats={["txt", "csv", "md", "json"]} />
        </Row>
      </section>

      <section ref={ref(3)} className="qx-pref-group">
        <h2>{t("settings.page.groups.support")}</h2>
        <div className="qx-collapsible">
          <button type="button" className="qx-pref-row qx-collapse-head" aria-expanded={localOpen} data-testid="local-engine-toggle" onClick={() => setLocalOpen((o) => !o)}>
            <span className="qx-pref-text">
              <span className="qx-pref-title">{t("settings.page.localTranscription.title")}</span>
              <span className="qx-pref-description" data-testid="local-engine-description">
                {hasAccountService() ? t("settings.page.localTranscription.description") : t("settings.localEngine.groupDescription")}
              </span>
            </span>
            <Icon name={localOpen ? "chevron" : "chevronRight"} />
          </button>
          {localOpen && <EnginePanel />}
        </div>
        <Row title={t("settings.page.troubleshooting.title")} description={t("settings.page.troubleshooting.description")}>
          <button type="button" className="qx-button" data-testid="open-troubleshooting" onClick={toDebug}>
            {t("settings.page.troubleshooting.open")}
          </button>
        </Row>
        <Row title={t("settings.page.supportLog.title")} description={t("settings.page.supportLog.description")}>
          <Switch label={t("settings.page.supportLog.title")} testId="support-log" checked={settings?.debug_mode === true} onChange={(v) => void update("debug_mode", v)} />
        </Row>
      </section>

      <section ref={ref(4)} className="qx-pref-group danger">
        <h2>{t("settings.page.groups.reset")}</h2>
        <Row title={t("settings.page.clearHistory.title")} description={t("settings.page.clearHistory.description")}>
          <ClearAllHistoryButton />
        </Row>
        <Row title={t("settings.page.resetSettings.title")} description={t("settings.page.resetSettings.description")}>
          <button type="button" className="qx-button danger" data-testid="reset-settings" onClick={() => void reset()}>
            {t("settings.page.resetSettings.button")}
          </button>
        </Row>
      </section>
    </div>
  );
}

export default function PreferencesSettings() {
  return <PreferencesPage />;
}
