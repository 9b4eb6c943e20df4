import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { createOverlay, formatElapsed, type OverlayDeps } from "./overlayState";
import { pillText, storageFullFolder } from "../i18n/runtimeErrors";
import { MODEL_UNUSABLE_CODE, modelPillText } from "../lib/modelProblem";

// The widest the pill grows: a longer text wraps within it, and a text of the program's
// own beyond its lines is cut (its window is at most 480 by 160).
export const PILL_MAX_WIDTH = 440;
export const PILL_MAX_LINES = 5;

// Runs from `start`; a paused recording's timer stands still at `stoppedAt`.
function Timer({ start, stoppedAt }: { start: number; stoppedAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (stoppedAt !== null) return;
    let frame = 0;
    const tick = () => {
      setNow(Date.now());
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [stoppedAt]);
  return <span data-testid="overlay-timer">{formatElapsed((stoppedAt ?? now) - start)}</span>;
}

const MicIcon = ({ active }: { active: boolean }) => (
  <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" style={{ color: active ? "#c9a84c" : "rgba(255,255,255,0.35)", transition: "color 300ms" }}>
    <path fill="currentColor" d="M12 15a3 3 0 0 0 3-3V6a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3Zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.92V21h2v-2.08A7 7 0 0 0 19 12Z" />
  </svg>
);

const ErrorIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" style={{ color: "#e5484d" }}>
    <path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20Zm1 15h-2v-2h2Zm0-4h-2V7h2Z" />
  </svg>
);

// A notice wraps within the pill; the program's own text stops after a few lines.
const WRAPPED = {
  minWidth: 0,
  whiteSpace: "normal",
  overflowWrap: "anywhere",
  lineHeight: "16px",
  display: "-webkit-box",
  WebkitBoxOrient: "vertical",
  WebkitLineClamp: PILL_MAX_LINES,
  overflow: "hidden",
} as const;

// The pill's short words for an error it knows; the backend's text otherwise.
const ERROR_TEXTS: Record<string, string> = {
  SPEECH_MODEL_MISSING: "overlay.speechModelMissing",
  STORAGE_FULL: "overlay.storageFull",
  // A language-model answer set aside (the main window's notice says why).
  LLM_ANSWER_REFUSED: "answerGuard.pill",
  LLM_ANSWER_WITHOUT_DICTATION: "answerGuard.pill",
  LLM_ANSWER_DROPPED_WORDS: "answerGuard.pill",
  LLM_ANSWER_INVENTED_FACTS: "answerGuard.pill",
  LLM_ANSWER_ADDED_CONTENT: "answerGuard.pill",
  LLM_ANSWER_OTHER_LANGUAGE: "answerGuard.pill",
};

const BubbleIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" style={{ color: "rgba(255,255,255,0.6)" }}>
    <path fill="currentColor" d="M4 4h16v11H8l-4 4Z" />
  </svg>
);

// Until the texts have loaded (the pill is hidden until then) it shows no words.
const noText = () => "";
// Read by assistive technology, not shown.
const HIDDEN = { position: "absolute", width: 1, height: 1, margin: -1, padding: 0, overflow: "hidden", clip: "rect(0 0 0 0)", whiteSpace: "nowrap" } as const;


// Tells the window the size the pill takes, whenever that changes, once the texts (and
// with them the command client) have loaded.
function useFitWindow(deps: OverlayDeps) {
  const pill = useRef<HTMLElement>(null);
  useEffect(() => {
    const el = pill.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let told = "";
    const tell = () => {
      const fit = deps.texts?.()?.fit;
      if (!fit) return;
      const box = el.getBoundingClientRect();
      const width = Math.ceil(box.width), height = Math.ceil(box.height);
      if (`${width}x${height}` === told) return;
      told = `${width}x${height}`;
      void fit(width, height).catch(() => {
        told = "";
      });
    };
    const observer = new ResizeObserver(tell);
    observer.observe(el);
    return () => observer.disconnect();
  }, [deps]);
  return pill;
}

export function RecordingOverlay({ deps }: { deps: OverlayDeps }) {
  const overlay = useMemo(() => createOverlay(deps), [deps]);
  useEffect(() => overlay.start(), [overlay]);
  const s = useStore(overlay.store);
  const pill = useFitWindow(deps);
  const texts = deps.texts?.();
  const t = texts?.t ?? noText;
  const recording = s.display === "recording";
  const paused = recording && s.pausedAt !== null;
  const cancelled = s.display === "cancelled";
  const failed = s.display === "error";
  const refusedText = s.refused
    ? t(s.refused.reason === "no_account_service" ? "overlay.actionNeedsAccount" : "overlay.actionNoProvider", { key: s.refused.key })
    : "";
  const noticeText = s.notice ? (pillText(t, s.notice) ?? "") : "";
  const errorText =
    failed && s.error
      ? s.error.code === MODEL_UNUSABLE_CODE
        ? modelPillText(t, s.error.message)
        : ERROR_TEXTS[s.error.code]
        ? t(ERROR_TEXTS[s.error.code], { folder: storageFullFolder(s.error.message) })
        : s.error.message
      : "";

  // The pill is its window's whole page: its main landmark, named by a heading that is read,
  // not shown.
  return (
    <main
      ref={pill}
      data-testid="recording-overlay"
      data-state={paused ? "paused" : s.display}
      data-visible={s.visible ? "true" : "false"}
      data-listening={s.listening ? "true" : "false"}
      style={{
        opacity: s.visible ? 1 : 0,
        position: "relative",
        display: "inline-flex",
        alignItems: "center",
        gap: 8,
        minHeight: 28,
        // Its own size, never the window's: the window follows the pill, not the reverse.
        flexShrink: 0,
        width: "max-content",
        maxWidth: PILL_MAX_WIDTH,
        padding: "4px 10px",
        borderRadius: 16,
        background: "#0c0c0e",
        border: `1px solid ${failed ? "rgba(229,72,77,0.6)" : recording ? "rgba(201,168,76,0.35)" : "rgba(255,255,255,0.08)"}`,
        color: "#f5f2ed",
        font: "12px system-ui, sans-serif",
        boxSizing: "border-box",
      }}
    >
      <h1 style={HIDDEN}>{t("overlay.heading")}</h1>
      <div aria-live="assertive" style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}>
        {s.visible
          ? failed
            ? errorText
            : s.notice
            ? noticeText
            : cancelled
            ? t("overlay.cancelled")
            : paused
            ? t("overlay.paused")
            : recording
            ? t("overlay.a11y.recording")
            : t("overlay.a11y.transcribing")
          : ""}
      </div>
      {failed ? <ErrorIcon /> : recording ? <MicIcon active={s.voiceActive} /> : <BubbleIcon />}
      {recording && s.action && (
        <span data-testid="overlay-action" style={{ width: 17, height: 17, display: "grid", placeItems: "center", background: "#c9a84c", color: "#0c0c0e", borderRadius: 4, fontWeight: 700 }}>
          {String(s.action.key)}
        </span>
      )}
      <span data-testid="overlay-text" style={failed || s.notice || s.refused ? WRAPPED : undefined}>
        {failed ? (
          errorText
        ) : cancelled ? (
          t("overlay.cancelled")
        ) : s.notice && !s.cancelPending ? (
          noticeText
        ) : recording ? (
          s.cancelPending ? (
            t("overlay.cancelConfirm")
          ) : s.refused ? (
            refusedText
          ) : paused ? (
            <>
              <span data-testid="overlay-paused">{t("overlay.paused")}</span> <Timer key={s.startTime} start={s.startTime} stoppedAt={s.pausedAt} />
            </>
          ) : (
            <Timer key={s.startTime} start={s.startTime} stoppedAt={null} />
          )
        ) : s.display === "transcribing" ? (
          t("overlay.transcribing")
        ) : (
          t("overlay.processing")
        )}
      </span>
      {recording && (
        <button
          type="button"
          aria-label={t("overlay.cancelRecording")}
          onClick={() => void texts?.cancel().catch(() => {})}
          style={{ width: 18, height: 18, borderRadius: "50%", border: 0, padding: 0, background: "rgba(255,255,255,0.12)", color: "#f5f2ed", cursor: "pointer", lineHeight: "18px" }}
        >
          ×
        </button>
      )}
    </main>
  );
}
