import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { userFacingError } from "../../lib/userFacingError";
import { modelStore, useModelStore } from "../../stores/modelStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { installStatus, LOCAL_MODEL_ID } from "./rules";

// Drives the local model to "downloaded and active": starts its download unless it is
// already under way, and activates it once it is on disk. Shared by both screens.
export function useLocalModel(enabled: boolean, onActive?: () => void) {
  const { t } = useTranslation();
  const model = useModelStore((s) => s.models.find((m) => m.id === LOCAL_MODEL_ID));
  const downloading = useModelStore((s) => !!s.downloadingModels[LOCAL_MODEL_ID]);
  const extracting = useModelStore((s) => !!s.extractingModels[LOCAL_MODEL_ID]);
  const progress = useModelStore((s) => s.downloadProgress[LOCAL_MODEL_ID]);
  const storeError = useModelStore((s) => s.error);
  const initialized = useModelStore((s) => s.initialized);
  const [startError, setStartError] = useState<string | null>(null);
  const [activateError, setActivateError] = useState<string | null>(null);
  const [activated, setActivated] = useState(false);
  const started = useRef(false);
  const activating = useRef(false);

  const start = async () => {
    setStartError(null);
    const ok = await modelStore().getState().downloadModel(LOCAL_MODEL_ID);
    if (!ok) {
      const fallback = t("onboarding.firstRun.errorDownloadFailed");
      setStartError(userFacingError(modelStore().getState().error, undefined, "model", fallback));
    }
  };

  useEffect(() => {
    if (!enabled || !initialized || started.current) return;
    started.current = true;
    if (!model?.is_downloaded && !downloading && !extracting) void start();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, initialized]);

  useEffect(() => {
    if (!enabled || activated || activating.current) return;
    if (!model?.is_downloaded || downloading || extracting) return;
    activating.current = true;
    setActivateError(null);
    void modelStore()
      .getState()
      .selectModel(LOCAL_MODEL_ID)
      .then((ok) => {
        activating.current = false;
        if (ok) {
          setActivated(true);
          onActive?.();
        } else setActivateError(t("onboarding.firstRun.errorActivateFailed"));
      });
  }, [enabled, model?.is_downloaded, downloading, extracting, activated, onActive, t]);

  const status = installStatus({ activated, extracting, downloading, progress }, (k) => t(k));
  return { status, startError, activateError, storeError, activated, retry: start, extracting };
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
  const { status, startError, activateError, retry, extracting } = useLocalModel(!cloud, complete);
  const percent = status.percent ?? 0;

  return (
    <div className="qx-loading" data-testid="first-run-download">
      <div style={{ fontWeight: 700, fontSize: 22 }}>Quillora</div>
      <h1 style={{ margin: 0, fontSize: 20 }}>{t("onboarding.firstRunTitle")}</h1>
      <p style={{ margin: 0, color: "#9a968f" }}>
        {t("onboarding.firstRunSubtitle")} {t("onboarding.firstRun.lastStep")}
      </p>
      <div style={{ width: 320, height: 6, borderRadius: 3, background: "#1e1e1e", overflow: "hidden" }}>
        <div
          style={{ width: `${extracting ? 100 : percent}%`, height: "100%", background: "#d4a84b", animation: extracting ? "splash-pulse 1.2s infinite" : undefined }}
        />
      </div>
      <div data-testid="download-status">
        {status.text}
        {status.percent !== undefined && !extracting && <span style={{ marginLeft: 8 }}>{status.percent}%</span>}
      </div>
      {(startError || activateError) && (
        <div role="alert" style={{ color: "#e5484d" }}>
          {startError ?? activateError}
          {startError && (
            <button type="button" style={{ marginLeft: 8 }} onClick={() => void retry()}>
              {t("common.retry")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
