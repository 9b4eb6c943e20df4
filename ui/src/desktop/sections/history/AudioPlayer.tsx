// The small player of a history entry's recording: a fixed waveform from the file name,
// a play button that fetches the recording on first use, and the time.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import type { Translator } from "../../../lib/userFacingError";
import { playerTime, waveform, WAVEFORM_BARS } from "./historyRules";
import type { HistoryServices } from "./historyServices";

interface Props {
  fileName: string;
  services: HistoryServices;
  t: Translator;
  logger?: Pick<Console, "error">;
}

export function AudioPlayer({ fileName, services, t, logger = console }: Props) {
  const bars = useMemo(() => waveform(fileName), [fileName]);
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [current, setCurrent] = useState(0);
  const [duration, setDuration] = useState(Number.NaN);
  const playWhenReady = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A memory URL lives as long as the player shows it.
  useEffect(() => {
    if (!src) return;
    return () => URL.revokeObjectURL(src);
  }, [src]);

  const start = () => {
    const element = audio.current;
    if (!element) return;
    try {
      const started = element.play();
      if (started && typeof started.catch === "function") started.catch((error) => logger.error("Failed to play recording:", error));
    } catch (error) {
      logger.error("Failed to play recording:", error);
    }
  };

  useEffect(() => {
    if (src && playWhenReady.current) {
      playWhenReady.current = false;
      start();
    }
  });

  const onPlay = async () => {
    if (playing) {
      audio.current?.pause();
      return;
    }
    if (src) {
      start();
      return;
    }
    if (busy) return;
    setBusy(true);
    try {
      const path = await services.commands.getAudioFilePath(fileName);
      if (path.status !== "ok") throw path.error;
      const url = await services.audioUrl(path.data);
      if (!alive.current) {
        URL.revokeObjectURL(url);
        return;
      }
      playWhenReady.current = true;
      setSrc(url);
    } catch (error) {
      logger.error("Failed to load recording:", error);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const onSeek = (event: MouseEvent<HTMLDivElement>) => {
    const element = audio.current;
    if (!element || !Number.isFinite(duration) || duration <= 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    element.currentTime = fraction * duration;
    setCurrent(element.currentTime);
  };

  const known = Number.isFinite(duration) && duration > 0;
  const at = known ? Math.floor((Math.max(0, current) / duration) * WAVEFORM_BARS) : -1;

  return (
    <div className="qx-player" data-testid="history-player" data-playing={playing ? "true" : "false"}>
      <button type="button" className="qx-play" data-testid="history-play" aria-busy={busy} disabled={busy}
        aria-label={t(playing ? "settings.history.pause" : "settings.history.play")} onClick={() => void onPlay()}>
        {busy ? "…" : playing ? "❚❚" : "▶"}
      </button>
      <div className="qx-wave-bars" data-testid="history-waveform" onClick={onSeek}>
        {bars.map((bar, i) => {
          const played = i <= at;
          return (
            <span key={i} style={{
              height: bar.height,
              background: played ? "#d4a84b" : "#ffffff",
              opacity: played ? 0.5 + 0.5 * bar.value : 0.08 + 0.1 * bar.value,
            }} />
          );
        })}
      </div>
      <span className="qx-player-time" data-testid="history-player-time">
        {`${playerTime(current)} / ${playerTime(duration)}`}
      </span>
      {src && (
        <audio ref={audio} src={src} preload="auto"
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={() => setPlaying(false)}
          onTimeUpdate={(e) => setCurrent(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => setDuration(e.currentTarget.duration)}
          onDurationChange={(e) => setDuration(e.currentTarget.duration)} />
      )}
    </div>
  );
}
