import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { t as pageT } from "../../i18n";
import { unusableModelNotice } from "../../lib/modelProblem";
import { useReadiness } from "../../lib/readiness";
import { canDownloadModel, modelErrorText, modelStore, useModelStore } from "../../stores/modelStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { installStatus, LOCAL_MODEL_ID, STALL_MS } from "./rules";

// How often the models' status is asked again while the user installs the model by hand.
export const BY_HAND_POLL_MS = 2000;

// Whether the local model must be installed by hand: this build cannot fetch it and it is
// not in place yet. While that holds, the models' status is asked again every few
// seconds, so a folder the user completes counts without a restart.
export function useInstallByHand(enabled: boolean): boolean {
  const model = useModelStore((s) => s.models.find((m) => m.id === LOCAL_MODEL_ID));
  const initialized = useModelStore((s) => s.initialized);
  const byHand = initialized && !!model && !model.is_downloaded && !canDownloadModel(model);
  useEffect(() => {
    if (!enabled || !byHand) return;
    const timer = setInterval(() => void modelStore().getState().loadModels(), BY_HAND_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, byHand]);
  return byHand;
}

// Seconds since the local model's transfer last grew, once that counts as held.
function useStalledSeconds(downloading: boolean): number | undefined {
  const changedAt = useModelStore((s) => s.downloadStats[LOCAL_MODEL_ID]?.changedAt);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!downloading) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [downloading]);
  if (!downloading || changedAt === undefined || now - changedAt < STALL_MS) return undefined;
  return Math.floor((now - changedAt) / 1000);
}

// Drives the local model to "downloaded and active": starts its download unless it is
// already under way or this build cannot download it, and activates it once it is on
// disk. Shared by both screens.
export function useLocalModel(enabled: boolean, onActive?: () => void) {
  const { t } = useTranslation();
  const model = useModelStore((s) => s.models.find((m) => m.id === LOCAL_MODEL_ID));
  const downloading = useModelStore((s) => !!s.downloadingModels[LOCAL_MODEL_ID]);
  const extracting = useModelStore((s) => !!s.extractingModels[LOCAL_MODEL_ID]);
  const progress = useModelStore((s) => s.downloadProgress[LOCAL_MODEL_ID]);
  const storeError = useModelStore((s) => s.error);
  const initialized = useModelStore((s) => s.initialized);
  const byHand = useInstallByHand(enabled);
  // A folder put in place whose files cannot be used: said beside the by-hand text.
  const unusable = unusableModelNotice(pageT, useReadiness());
  const stalledSeconds = useStalledSeconds(downloading);
  // What failed, as the program said it; worded at each render in the page's language.
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [activateError, setActivateError] = useState(false);
  const [activated, setActivated] = useState(false);
  const started = useRef(false);
  const activating = useRef(false);

  const start = async () => {
    setStartFailure(null);
    const ok = await modelStore().getState().downloadModel(LOCAL_MODEL_ID);
    if (!ok) setStartFailure(modelStore().getState().error || null);
  };

  useEffect(() => {
    if (!enabled || !initialized || started.current || byHand) return;
    started.current = true;
    if (!model?.is_downloaded && !downloading && !extracting) void start();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, initialized, byHand]);

  useEffect(() => {
    if (!enabled || activated || activating.current) return;
    if (!model?.is_downloaded || downloading || extracting) return;
    activating.current = true;
    setActivateError(false);
    void modelStore()
      .getState()
      .selectModel(LOCAL_MODEL_ID)
      .then((ok) => {
        activating.current = false;
        if (ok) {
          setActivated(true);
          onActive?.();
        } else setActivateError(true);
      });
  }, [enabled, model?.is_downloaded, downloading, extracting, activated, onActive]);

  // A download started elsewhere (at start-up) that failed shows here too.
  const failure = startFailure ?? (!downloading && !extracting && !activated && !model?.is_downloaded ? storeError : null);
  const startError =
    failure === null || byHand ? null : modelErrorText(failure, (k, o) => String(t(k, (o ?? {}) as Record<string, unknown>)), t("onboarding.firstRun.errorDownloadFailed"));
  const status = installStatus(
    { activated, extracting, downloading, progress, failed: startError !== null, byHand, stalledSeconds },
    (k, o) => String(t(k, o ?? {})),
  );
  return {
    status,
    startError,
    activateError: activateError ? t("onboarding.firstRun.errorActivateFailed") : null,
    activated,
    byHand,
    unusable: byHand ? unusable : null,
    retry: start,
    extracting,
  };
}

export function FirstRunDownload({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation();
  const settingsLoading = useSettingsStore((s) => s.isLoading);
  const engine = useSettingsStore((s) => (s.settings?.transcription_engine_mode as string | undefined) ?? "groq_cloud");
  const done = useRef(false);
  const complete = () => {
    if (done.current) return;
    done.current = true;
    onComplete();
  };
  const cloud = settingsLoading || engine === "groq_cloud";
  useEffect(() => {
    if (cloud) complete();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cloud]);
  const { status, startError, activateError, retry, extracting, byHand, unusable } = useLocalModel(!cloud, complete);
  const percent = status.percent ?? 0;

  return (
    <div className="qx-loading" data-testid="first-run-download">
      <div style={{ fontWeight: 700, fontSize: 22 }}>Quillora</div>
      <h1 style={{ margin: 0, fontSize: 20 }}>{t("onboarding.firstRunTitle")}</h1>
      <p style={{ margin: 0, color: "#9a968f" }}>
        {t("onboarding.firstRunSubtitle")} {t("onboarding.firstRun.lastStep")}
      </p>
      {!byHand && (
        <div style={{ width: 320, height: 6, borderRadius: 3, background: "#1e1e1e", overflow: "hidden" }}>
          <div
            style={{ width: `${extracting ? 100 : percent}%`, height: "100%", background: "#d4a84b", animation: extracting ? "splash-pulse 1.2s infinite" : undefined }}
          />
        </div>
      )}
      {status.text !== "" && (
        <div data-testid="download-status">
          {status.text}
          {status.percent !== undefined && !extracting && <span style={{ marginLeft: 8 }}>{status.percent}%</span>}
        </div>
      )}
      {byHand && (
        <p data-testid="install-by-hand" style={{ maxWidth: 420, margin: 0, textAlign: "center", overflowWrap: "anywhere" }}>
          {t("onboarding.firstUse.install.byHand")}
        </p>
      )}
      {unusable && (
        <p data-testid="install-unusable" role="alert" style={{ maxWidth: 420, margin: 0, textAlign: "center", overflowWrap: "anywhere" }}>
          {unusable}
        </p>
      )}
      {(startError || activateError) && (
        <div role="alert" style={{ color: "#e5484d" }}>
          {startError ?? activateError}
          {startError && (
            <button type="button" className="qx-button" style={{ marginLeft: 8 }} onClick={() => void retry()}>
              {t("common.retry")}
            </button>
          )}
        </div>
      )}
      {(byHand || startError) && (
        <button type="button" className="qx-button" data-testid="install-skip" onClick={complete}>
          {t("onboarding.firstUse.continue")}
        </button>
      )}
    </div>
  );
}
