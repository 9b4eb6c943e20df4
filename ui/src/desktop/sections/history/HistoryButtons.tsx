// The three history buttons the settings page shows too: transcribe a file, export the
// history, clear all history.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast as pageToast } from "../../../lib/toasts";
import { userFacingError, type Translator } from "../../../lib/userFacingError";
import { EXPORT_FILTERS, exportFileName, exportFormat, type ExportFormat } from "./historyRules";
import { asTranslator, historyServices, type HistoryServices } from "./historyServices";

export interface ButtonDeps {
  services: HistoryServices;
  t: Translator;
  toast: Pick<typeof pageToast, "success" | "error">;
  now?: () => Date;
  logger?: Pick<Console, "error">;
}

const key = (name: string) => `settings.history.${name}`;

export async function transcribeFile(deps: ButtonDeps): Promise<void> {
  const { services, t, toast } = deps;
  try {
    const path = await services.openFile({ filters: [{ name: "Audio", extensions: ["wav", "flac"] }] });
    if (!path) return;
    const result = await services.commands.transcribeAudioFile(path);
    if (result.status !== "ok") {
      toast.error(userFacingError(result.error, t));
      return;
    }
    await services.writeClipboard(result.data);
    toast.success(t(key("transcribeFileSuccess")));
  } catch (error) {
    (deps.logger ?? console).error("Failed to transcribe file:", error);
    toast.error(t(key("transcribeFileError")));
  }
}

export async function exportHistory(deps: ButtonDeps, formats: readonly ExportFormat[]): Promise<void> {
  const { services, t, toast } = deps;
  try {
    const now = deps.now?.() ?? new Date();
    const filters = EXPORT_FILTERS.filter((f) => formats.includes(f.format)).map((f) => ({
      name: f.name,
      extensions: [f.format],
    }));
    const path = await services.saveFile({ defaultPath: exportFileName(now), filters });
    if (!path) return;
    const result = await services.commands.exportHistoryEntries(exportFormat(path));
    if (result.status !== "ok") {
      toast.error(userFacingError(result.error, t));
      return;
    }
    await services.writeTextFile(path, result.data);
    toast.success(t(key("exportSuccess")));
  } catch (error) {
    (deps.logger ?? console).error("Failed to export history:", error);
    toast.error(t(key("exportError")));
  }
}

// True when the history was cleared.
export async function clearAllHistory(deps: ButtonDeps): Promise<boolean> {
  const { services, t, toast } = deps;
  try {
    const result = await services.commands.clearAllHistory();
    if (result.status === "ok") {
      toast.success(t(key("clearAllSuccess")));
      return true;
    }
    (deps.logger ?? console).error("Failed to clear history:", result.error);
  } catch (error) {
    (deps.logger ?? console).error("Failed to clear history:", error);
  }
  toast.error(t(key("clearAllError")));
  return false;
}

function useButtonDeps(): ButtonDeps {
  const { t } = useTranslation();
  return useMemo(() => ({ services: historyServices(), t: asTranslator(t), toast: pageToast }), [t]);
}

function useBusy(): [boolean, (run: () => Promise<unknown>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = async (work: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };
  return [busy, run];
}

export function TranscribeFileButton() {
  const deps = useButtonDeps();
  const [busy, run] = useBusy();
  return (
    <button type="button" className="qx-button" data-testid="history-transcribe-file" disabled={busy} aria-busy={busy}
      onClick={() => void run(() => transcribeFile(deps))}>
      {busy && <span className="qx-spinner" aria-hidden="true" />}
      {deps.t(key("transcribeFile"))}
    </button>
  );
}

export function ExportHistoryButton({ formats = ["txt", "csv", "md", "json"] }: { formats?: readonly ExportFormat[] }) {
  const deps = useButtonDeps();
  const [busy, run] = useBusy();
  return (
    <button type="button" className="qx-button" data-testid="history-export" disabled={busy} aria-busy={busy}
      onClick={() => void run(() => exportHistory(deps, formats))}>
      {busy && <span className="qx-spinner" aria-hidden="true" />}
      {deps.t(key("exportMyData"))}
    </button>
  );
}

export function ClearAllHistoryButton({ onCleared }: { onCleared?: () => void }) {
  const deps = useButtonDeps();
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useBusy();
  if (!confirming) {
    return (
      <button type="button" className="qx-button danger" data-testid="history-clear-all" onClick={() => setConfirming(true)}>
        {deps.t(key("clearAll"))}
      </button>
    );
  }
  return (
    <span className="qx-inline-confirm" data-testid="history-clear-all-confirm">
      <span>{deps.t(key("confirmDeleteAllMessage"))}</span>
      <button type="button" className="qx-button danger" autoFocus disabled={busy} data-testid="history-clear-all-yes"
        onClick={() =>
          void run(async () => {
            if (await clearAllHistory(deps)) {
              setConfirming(false);
              onCleared?.();
            }
          })
        }>
        {deps.t(key("confirmYes"))}
      </button>
      <button type="button" className="qx-button" disabled={busy} onClick={() => setConfirming(false)}>
        {deps.t("common.cancel")}
      </button>
    </span>
  );
}
