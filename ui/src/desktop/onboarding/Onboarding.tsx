import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { hasAccountService } from "../../auth";
import { commands } from "../../lib/bindings";
import { modelStore, useModelStore } from "../../stores/modelStore";
import { settingsStore, useSettingsStore } from "../../stores/settingsStore";
import { AccountUnavailable } from "../components/AccountUnavailable";
import { Button } from "../components/controls";
import { useLocalModel } from "./FirstRunDownload";
import "./onboarding.css";
import { accountPathKey, conflicts, createCapture, createShortcutTry, LOCAL_MODEL_ID, PRESET_SHORTCUT, reservedShortcuts, stepList, type ShortcutChoice } from "./rules";

type AccountPath = "solo" | "agency";

// How long "heard" stays on the shortcut step before onboarding goes on.
export const TRY_HEARD_MS = 1200;

// Trying the chosen shortcut: waiting for its keys, a press of other keys, or heard.
type Trying = { phase: "waiting" } | { phase: "missed"; keys: string[] } | { phase: "heard" };


export function Onboarding({ userId, onComplete }: { userId: string | null; onComplete: () => void }) {
  const { t } = useTranslation();
  const engine = useSettingsStore((s) => s.settings?.transcription_engine_mode as string | undefined);
  const bindings = useSettingsStore((s) => s.settings?.bindings);
  const model = useModelStore((s) => s.models.find((m) => m.id === LOCAL_MODEL_ID));
  const modelsLoaded = useModelStore((s) => !s.loading);
  const currentModel = useModelStore((s) => s.currentModel);
  const missingAtFirst = useRef<boolean | null>(null);
  if (missingAtFirst.current === null && modelsLoaded) missingAtFirst.current = !model?.is_downloaded;

  const steps = stepList(engine, !!model?.is_downloaded, !!missingAtFirst.current);
  const [index, setIndex] = useState(0);
  const [furthest, setFurthest] = useState(0);
  const at = Math.min(index, steps.length - 1);
  const step = steps[at];
  const [path, setPath] = useState<AccountPath | null>(null);
  const [perms, setPerms] = useState({ mic: false, paste: false, shortcut: false });
  const [checking, setChecking] = useState<null | "mic">(null);
  const [choice, setChoice] = useState<ShortcutChoice>(PRESET_SHORTCUT);
  const [capturing, setCapturing] = useState(false);
  const [trying, setTrying] = useState<Trying | null>(null);
  const [conflict, setConflict] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const captureBox = useRef<HTMLButtonElement>(null);

  // Each step shown, the first included, takes the focus to its heading, so that the next
  // Tab goes on from there rather than from the title bar.
  const page = useRef<HTMLElement>(null);
  useEffect(() => {
    page.current?.querySelector<HTMLElement>("h1")?.focus();
  }, [step]);

  const go = (i: number) => {
    const next = Math.max(0, Math.min(i, steps.length - 1));
    setIndex(next);
    setFurthest((f) => Math.max(f, next));
  };

  // Permissions: the microphone is probed; paste and shortcut need no grant here.
  const probeMic = async () => {
    setChecking("mic");
    try {
      const ok = await commands.probeMicrophoneAccess().catch(() => false);
      setPerms((p) => ({ ...p, mic: !!ok }));
      return !!ok;
    } finally {
      setChecking(null);
    }
  };
  useEffect(() => {
    if (step !== "permissions") return;
    setPerms((p) => ({ ...p, paste: true, shortcut: true }));
    void probeMic();
    const onFocus = () => {
      setPerms((p) => {
        if (!p.mic) void probeMic();
        return p;
      });
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [step]);

  // Shortcut capture.
  useEffect(() => {
    if (!capturing) return;
    const capture = createCapture();
    const end = () => {
      setCapturing(false);
      void commands.resumeBinding("transcribe").catch(() => {});
    };
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      if (capture.press(e.code, e.repeat).kind === "cancelled") end();
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      const r = capture.release(e.code);
      if (r.kind !== "done") return;
      end();
      if (conflicts(r.binding, reservedShortcuts(bindings))) setConflict(true);
      else {
        setConflict(false);
        setChoice({ id: "custom", binding: r.binding, keys: r.keys, label: "custom" });
      }
    };
    const outside = (e: MouseEvent) => {
      if (captureBox.current && !captureBox.current.contains(e.target as Node)) end();
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("mousedown", outside);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("mousedown", outside);
    };
  }, [capturing, bindings]);

  // Trying the shortcut: the dictation binding is suspended meanwhile, so the keys reach
  // this window (and no dictation starts) whether or not they are the ones in use now.
  const listening = trying !== null && trying.phase !== "heard";
  useEffect(() => {
    if (!listening) return;
    const attempt = createShortcutTry(choice.binding);
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      const r = attempt.press(e.code, e.repeat);
      if (r.kind === "cancelled") setTrying(null);
      else if (r.kind === "heard") setTrying({ phase: "heard" });
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      const r = attempt.release(e.code);
      if (r.kind === "missed") setTrying({ phase: "missed", keys: r.keys });
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [listening, choice.binding]);
  const suspendedForTry = trying !== null;
  useEffect(() => {
    if (!suspendedForTry) return;
    void commands.suspendBinding("transcribe").catch(() => {});
    return () => void commands.resumeBinding("transcribe").catch(() => {});
  }, [suspendedForTry]);
  useEffect(() => {
    if (trying?.phase !== "heard") return;
    const timer = setTimeout(() => {
      setTrying(null);
      go(at + 1);
    }, TRY_HEARD_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trying]);
  // Leaving the step (Back, the progress rail) ends the try.
  useEffect(() => {
    if (step !== "shortcut") setTrying(null);
  }, [step]);

  const install = useLocalModel(step === "install");

  const finish = async () => {
    setFinishing(true);
    setFinishError(null);
    try {
      try {
        localStorage.setItem(accountPathKey(userId), path ?? "solo");
      } catch {
        // storage that refuses is ignored
      }
      if (model?.is_downloaded && currentModel !== LOCAL_MODEL_ID) {
        if (!(await modelStore().getState().selectModel(LOCAL_MODEL_ID))) {
          setFinishError(t("onboarding.firstRun.errorActivateFailed"));
          return;
        }
      }
      if (conflicts(choice.binding, reservedShortcuts(settingsStore().getState().settings?.bindings))) {
        setConflict(true);
        setFinishError(t("onboarding.firstUse.shortcut.conflict"));
        return;
      }
      await settingsStore().getState().updateBinding("transcribe", choice.binding);
      onComplete();
    } catch (error) {
      console.error("Failed to persist onboarding shortcut:", error);
      setFinishError(t("onboarding.firstUse.ready.saveError"));
    } finally {
      setFinishing(false);
    }
  };

  // One row under every step: Back on the left, the step's own buttons on the right.
  const actions = (main: React.ReactNode) => (
    <div className="qo-actions">
      {at > 0 && (
        <Button variant="ghost" onClick={() => go(at - 1)}>
          {t("onboarding.firstUse.back")}
        </Button>
      )}
      <div className="qo-actions-main">{main}</div>
    </div>
  );

  return (
    <main className="qo-page" data-testid="onboarding" data-step={step} ref={page}>
      <div className="qo-column">
      <ol className="qo-steps" aria-label={t("onboarding.firstUse.progress")}>
        {steps.map((s, i) => (
          <li key={s}>
            <button
              type="button"
              disabled={i > furthest}
              aria-current={i === at ? "step" : undefined}
              data-done={i < at ? "true" : undefined}
              onClick={() => go(i)}
            >
              {t(`onboarding.firstUse.steps.${s}`)}
            </button>
          </li>
        ))}
      </ol>

      {step === "setup" && (
        <section>
          <h1 tabIndex={-1}>{t("onboarding.firstUse.setup.title")}</h1>
          <div className="qo-paths">
            {(["solo", "agency"] as const).map((p) => {
              // A shared workspace lives in the account service: without one the Team
              // card is shown, but cannot be chosen.
              const unavailable = p === "agency" && !hasAccountService();
              return (
              <button
                key={p}
                type="button"
                className="qo-card qo-path"
                aria-pressed={path === p}
                disabled={unavailable}
                aria-disabled={unavailable || undefined}
                data-testid={`setup-${p}`}
                onClick={() => setPath(p)}
              >
                <small>{t(`onboarding.firstUse.setup.${p}.tag`)}</small>
                <h2>{t(`onboarding.firstUse.setup.${p}.title`)}</h2>
                <p>{unavailable ? <AccountUnavailable testId="setup-agency-unavailable" /> : t(`onboarding.firstUse.setup.${p}.description`)}</p>
                <ul>
                  {(["one", "two", "three"] as const).map((h) => (
                    <li key={h}>{t(`onboarding.firstUse.setup.${p}.highlights.${h}`)}</li>
                  ))}
                </ul>
              </button>
              );
            })}
          </div>
          {actions(
            <Button variant="primary" disabled={!path} onClick={() => go(at + 1)}>
              {t("onboarding.firstUse.setup.continue")}
            </Button>,
          )}
        </section>
      )}

      {step === "permissions" && (
        <section>
          <h1 tabIndex={-1}>{t("onboarding.firstUse.permissions.title")}</h1>
          {(["mic", "paste", "shortcut"] as const).map((p) => (
            <div key={p} className="qo-card qo-permission">
              <span>{t(`onboarding.firstUse.permissions.${p}`)}</span>
              {perms[p] ? (
                <span className="qo-granted" data-granted={p}>{t("onboarding.firstUse.permissions.granted")}</span>
              ) : (
                <Button
                  disabled={checking !== null}
                  onClick={() => {
                    if (p === "mic") void probeMic();
                    else setPerms((s) => ({ ...s, [p]: true }));
                  }}
                >
                  {checking === p ? t("onboarding.firstUse.permissions.checking") : t(`onboarding.firstUse.permissions.${p}`)}
                </Button>
              )}
            </div>
          ))}
          {actions(
            <Button variant="primary" disabled={!(perms.mic && perms.paste && perms.shortcut)} onClick={() => go(at + 1)}>
              {t("onboarding.firstUse.continue")}
            </Button>,
          )}
        </section>
      )}

      {step === "shortcut" && (
        <section>
          <h1 tabIndex={-1}>{t("onboarding.firstUse.shortcut.title")}</h1>
          <div className="qo-preview" data-testid="shortcut-preview">
            {choice.keys.join(" + ")}
          </div>
          <div className="qo-choices">
            <Button aria-pressed={choice.id === PRESET_SHORTCUT.id} disabled={trying !== null} onClick={() => { setChoice(PRESET_SHORTCUT); setConflict(false); }}>
              {PRESET_SHORTCUT.keys.join(" + ")} · {t("onboarding.firstUse.shortcut.recommended")}
            </Button>
            <Button
              ref={captureBox}
              aria-pressed={choice.id === "custom"}
              disabled={trying !== null}
              onClick={() => {
                if (capturing) return;
                void commands.suspendBinding("transcribe").catch(() => {});
                setCapturing(true);
              }}
            >
              {capturing ? t("onboarding.firstUse.shortcut.capturing") : t("onboarding.firstUse.shortcut.custom")}
            </Button>
          </div>
          {conflict && <p role="alert" className="qo-error">{t("onboarding.firstUse.shortcut.conflict")}</p>}
          {trying && (
            <p role="status" data-testid="shortcut-try" data-phase={trying.phase}>
              {trying.phase === "heard"
                ? t("shortcutTry.heard", { keys: choice.keys.join(" + ") })
                : trying.phase === "missed"
                  ? t("shortcutTry.missed", { pressed: trying.keys.join(" + "), keys: choice.keys.join(" + ") })
                  : t("shortcutTry.waiting", { keys: choice.keys.join(" + ") })}
            </p>
          )}
          {actions(
            <>
              {trying === null ? (
                <Button data-testid="shortcut-try-start" disabled={capturing} onClick={() => setTrying({ phase: "waiting" })}>
                  {t("onboarding.firstUse.shortcut.tryIt")}
                </Button>
              ) : (
                <Button data-testid="shortcut-try-stop" disabled={trying.phase === "heard"} onClick={() => setTrying(null)}>
                  {t("shortcutTry.stop")}
                </Button>
              )}
              {choice.id === PRESET_SHORTCUT.id && (
                <Button variant="primary" disabled={trying !== null} onClick={() => go(at + 1)}>
                  {t("onboarding.firstUse.shortcut.useDefault")}
                </Button>
              )}
            </>,
          )}
        </section>
      )}

      {step === "install" && (
        <section>
          <h1 tabIndex={-1}>{t("onboarding.firstUse.install.title")}</h1>
          {!install.byHand && (
            <div className="qo-bar">
              <div style={{ width: `${install.status.percent ?? 0}%` }} />
            </div>
          )}
          {install.status.text !== "" && (
            <p data-testid="download-status">
              {install.status.text}
              {install.status.percent !== undefined && !install.extracting && ` ${install.status.percent}%`}
            </p>
          )}
          {install.byHand && <p data-testid="install-by-hand">{t("onboarding.firstUse.install.byHand")}</p>}
          {install.unusable && (
            <p data-testid="install-unusable" role="alert" className="qo-error">
              {install.unusable}
            </p>
          )}
          {(install.startError || install.activateError) && (
            <p role="alert" className="qo-error">
              {install.startError ?? install.activateError}
              {install.startError && (
                <Button onClick={() => void install.retry()}>
                  {t("common.retry")}
                </Button>
              )}
            </p>
          )}
          {actions(
            <>
              {!install.activated && (install.byHand || install.startError) && (
                // The user installs the model by hand later, or tries again from the
                // settings, and goes on meanwhile.
                <Button variant="primary" data-testid="install-skip" onClick={() => go(at + 1)}>
                  {t("onboarding.firstUse.continue")}
                </Button>
              )}
              {install.activated && (
                <Button variant="primary" onClick={() => go(at + 1)}>
                  {t("onboarding.firstUse.continue")}
                </Button>
              )}
            </>,
          )}
        </section>
      )}

      {step === "ready" && (
        <section>
          <h1 tabIndex={-1}>{t("onboarding.firstUse.ready.title")}</h1>
          <p>
            {t("onboarding.firstUse.ready.pathLine", { path: t(`onboarding.firstUse.setup.${path ?? "solo"}.title`) })}
          </p>
          <p>
            {t("onboarding.firstUse.ready.shortcutLine", { shortcut: choice.keys.join(" + ") })}
          </p>
          {finishError && <p role="alert" className="qo-error">{finishError}</p>}
          {actions(
            <Button variant="primary" disabled={finishing} onClick={() => void finish()} data-testid="onboarding-finish">
              {finishing ? t("onboarding.firstUse.ready.saving") : t("onboarding.firstUse.ready.enter")}
            </Button>,
          )}
        </section>
      )}
      </div>
    </main>
  );
}
