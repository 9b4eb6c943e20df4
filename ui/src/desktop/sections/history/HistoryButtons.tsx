// The three history buttons the settings page shows too: transcribe a file, export the
// history, clear all history.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { AudioImportProgress } from "../../../lib/bindings";
import { useEventListener } from "../../../lib/events";
import { onAudioImportProgress } from "../../../lib/pageEvents";
import { toast as pageToast } from "../../../lib/toasts";
import { importRefusalText } from "../../../lib/importRefusal";
import { userFacingError, type Translator } from "../../../lib/userFacingError";
import { EXPORT_FILTERS, exportFileName, exportFormat, isRefusedExportFormat, type ExportFormat } from "./historyRules";
import { asTranslator, historyServices, type HistoryServices } from "./historyServices";

export interface ButtonDeps {
  services: HistoryServices;
  t: Translator;
  toast: Pick<typeof pageToast, "success" | "error">;
  now?: () => Date;
  logger?: Pick<Console, "error">;
}

const key = (name: string) => `settings.history.${name}`;

// The backend's answer when the user stopped the import.
export const IMPORT_CANCELLED = "Audio import cancelled";

// The audio files the import reads, and nothing more: the backend's list of names.
export const AUDIO_IMPORT_EXTENSIONS = ["wav", "wave", "flac", "ogg", "oga"];

// `onPath` hears the chosen file's path before the long work starts, so that the button
// can follow that import's progress.
export async function transcribeFile(deps: ButtonDeps, onPath?: (path: string) => void): Promise<void> {
  const { services, t, toast } = deps;
  try {
    const path = await services.openFile({ filters: [{ name: "Audio", extensions: AUDIO_IMPORT_EXTENSIONS }] });
    if (!path) return;
    onPath?.(path);
    const result = await services.commands.transcribeAudioFile(path);
    if (result.status !== "ok") {
      if (result.error === IMPORT_CANCELLED) toast.success(t(key("transcribeFileStopped")));
      else toast.error(importRefusalText(result.error, path, t) ?? userFacingError(result.error, t));
      return;
    }
    await services.writeClipboard(result.data);
    toast.success(t(key("transcribeFileSuccess")));
  } catch (error) {
    (deps.logger ?? console).error("Failed to transcribe file:", error);
    toast.error(t(key("transcribeFileError")));
  }
}

// m:ss or h:mm:ss of milliseconds of audio.
export function audioClock(ms: number): string {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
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
      toast.error(isRefusedExportFormat(result.error) ? t("controlNotices.exportFormatRefused") : userFacingError(result.error, t));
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
  const path = useRef<string | null>(null);
  const [progress, setProgress] = useState<AudioImportProgress | null>(null);
  const [stopping, setStopping] = useState(false);
  useEventListener(onAudioImportProgress, (p) => {
    if (p.kind === "file" && path.current !== null && p.path === path.current) setProgress(p);
  });
  const start = () =>
    void run(async () => {
      try {
        await transcribeFile(deps, (chosen) => {
          path.current = chosen;
        });
      } finally {
        path.current = null;
        setProgress(null);
        setStopping(false);
      }
    });
  const stop = async () => {
    if (!progress) return;
    setStopping(true);
    try {
      await deps.services.commands.cancelAudioImport(progress.id);
    } catch (error) {
      (deps.logger ?? console).error("Failed to stop the transcription:", error);
      setStopping(false);
    }
  };
  const percent = progress && progress.total_ms > 0 ? Math.min(100, Math.floor((progress.done_ms * 100) / progress.total_ms)) : 0;
  return (
    <>
      <button type="button" className="qx-button" data-testid="history-transcribe-file" disabled={busy} aria-busy={busy}
        onClick={start}>
        {busy && <span className="qx-spinner" aria-hidden="true" />}
        {deps.t(key("transcribeFile"))}
      </button>
      {busy && progress && (
        <span className="qx-transcribe-progress" data-testid="history-transcribe-progress" role="status">
          <progress max={100} value={percent} aria-label={deps.t(key("transcribeFileProgressLabel"))} />
          {deps.t(key("transcribeFileProgress"), {
            done: audioClock(progress.done_ms),
            total: audioClock(progress.total_ms),
            percent,
          })}
          <button type="button" className="qx-button" data-testid="history-transcribe-stop" disabled={stopping}
            onClick={() => void stop()}>
            {deps.t(key("transcribeFileStop"))}
          </button>
        </span>
      )}
    </>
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
