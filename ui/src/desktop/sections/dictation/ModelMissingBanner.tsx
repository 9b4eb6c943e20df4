// The home's notice while the local engine has no speech model to run: where the model's
// files go, with a button that opens that folder. It stays until the model is found: the
// models are asked again every few seconds and whenever the window comes back to the
// front, and a model that turns up is made the active one.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { t as pageT } from "../../../i18n";
import { commands } from "../../../lib/bindings";
import { unusableModelNotice } from "../../../lib/modelProblem";
import { useReadiness } from "../../../lib/readiness";
import { modelStore, useModelStore, type ModelInfo } from "../../../stores/modelStore";
import { useSettingsStore } from "../../../stores/settingsStore";
import { FIRST_RUN_MODEL_ID } from "../../shell/screen";

export const MODEL_POLL_MS = 2000;

// Whether dictation lacks its model: the local engine, the models listed, and neither the
// local model nor the selected one in place.
export function speechModelMissing(engineMode: string | undefined, initialized: boolean, models: ModelInfo[], current: string): boolean {
  if (engineMode !== "local" || !initialized) return false;
  return !models.some((m) => m.is_downloaded && (m.id === FIRST_RUN_MODEL_ID || (current !== "" && m.id === current)));
}

export function ModelMissingBanner() {
  const { t } = useTranslation();
  const engineMode = useSettingsStore((s) => s.settings?.transcription_engine_mode);
  const initialized = useModelStore((s) => s.initialized);
  const models = useModelStore((s) => s.models);
  const current = useModelStore((s) => s.currentModel);
  const missing = speechModelMissing(engineMode, initialized, models, current);
  // A folder in place whose files cannot be used: the notice names the file and why.
  const unusable = unusableModelNotice(pageT, useReadiness());
  const [folder, setFolder] = useState<string | null>(null);
  const [openFailed, setOpenFailed] = useState(false);

  useEffect(() => {
    if (!missing) return;
    let live = true;
    commands
      .getSpeechModelFolder()
      .then((r) => live && setFolder(r.status === "ok" ? r.data : null))
      .catch(() => live && setFolder(null));
    const look = () => void modelStore().getState().loadModels();
    const timer = setInterval(look, MODEL_POLL_MS);
    window.addEventListener("focus", look);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener("focus", look);
    };
  }, [missing]);

  // The model put in place by hand while this notice showed becomes the one dictation
  // uses (the selected one when it is there, else the local model), once: the program
  // then says again whether dictation can start.
  const shown = useRef(false);
  if (missing) shown.current = true;
  const found = initialized && !missing && shown.current;
  const pick = models.some((m) => m.is_downloaded && current !== "" && m.id === current) ? current : FIRST_RUN_MODEL_ID;
  useEffect(() => {
    if (!found) return;
    shown.current = false;
    void modelStore().getState().selectModel(pick);
  }, [found, pick]);

  if (!missing) return null;
  const open = async () => {
    setOpenFailed(false);
    try {
      if ((await commands.openSpeechModelFolder()).status === "error") setOpenFailed(true);
    } catch {
      setOpenFailed(true);
    }
  };
  return (
    <section className="qd-banner" role="status" data-testid="model-missing-banner">
      <strong>{t(unusable ? "homeModel.unusableTitle" : "homeModel.title")}</strong>
      {unusable && <p data-testid="model-unusable">{unusable}</p>}
      <p>{t(unusable ? "homeModel.unusableBody" : "homeModel.body")}</p>
      {folder && (
        <code className="qd-banner-path" data-testid="model-folder-path">
          {folder}
        </code>
      )}
      <div className="qd-banner-actions">
        <button type="button" className="qd-primary" data-testid="model-folder-open" onClick={() => void open()}>
          {t("homeModel.open")}
        </button>
      </div>
      {openFailed && (
        <p role="alert" className="qd-banner-error">
          {t("homeModel.openFailed")}
        </p>
      )}
    </section>
  );
}
