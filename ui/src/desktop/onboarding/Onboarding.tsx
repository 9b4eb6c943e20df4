import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { hasAccountService } from "../../auth";
import { commands } from "../../lib/bindings";
import { modelStore, useModelStore } from "../../stores/modelStore";
import { settingsStore, useSettingsStore } from "../../stores/settingsStore";
import { useLocalModel } from "./FirstRunDownload";
import { accountPathKey, conflicts, createCapture, LOCAL_MODEL_ID, PRESET_SHORTCUT, reservedShortcuts, stepList, type ShortcutChoice } from "./rules";

type AccountPath = "solo" | "agency";

const card: React.CSSProperties = { border: "1px solid #262626", borderRadius: 12, padding: 16, background: "#111" };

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
  const [conflict, setConflict] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const captureBox = useRef<HTMLButtonElement>(null);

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

  const nav = (
    <div style={{ display: "flex", gap: 8, marginTop: 16 }}>
      {at > 0 && (
        <button type="button" onClick={() => go(at - 1)}>
          {t("onboarding.firstUse.back")}
        </button>
      )}
    </div>
  );

  return (
    <div style={{ flex: 1, overflow: "auto", padding: 40, maxWidth: 760, margin: "0 auto" }} data-testid="onboarding" data-step={step}>
      <ol style={{ display: "flex", gap: 6, listStyle: "none", padding: 0 }} aria-label="progress">
        {steps.map((s, i) => (
          <li key={s} style={{ flex: 1 }}>
            <button
              type="button"
              disabled={i > furthest}
              aria-current={i === at ? "step" : undefined}
              onClick={() => go(i)}
              style={{ width: "100%", borderTop: `3px solid ${i < at ? "#d4a84b" : i === at ? "#f5f2ed" : "#2a2a2a"}`, background: "none", color: "inherit" }}
            >
              {t(`onboarding.firstUse.steps.${s}`)}
            </button>
          </li>
        ))}
      </ol>

      {step === "setup" && (
        <section>
          <h1>{t("onboarding.firstUse.setup.title")}</h1>
          <div style={{ display: "flex", gap: 12 }}>
            {(["solo", "agency"] as const).map((p) => (
              <button key={p} type="button" aria-pressed={path === p} style={{ ...card, flex: 1, textAlign: "left", color: "inherit", borderColor: path === p ? "#d4a84b" : "#262626" }} onClick={() => setPath(p)}>
                <small>{t(`onboarding.firstUse.setup.${p}.tag`)}</small>
                <h2>{t(`onboarding.firstUse.setup.${p}.title`)}</h2>
                <p>{t(`onboarding.firstUse.setup.${p}.description`)}</p>
                <ul>
                  {(["one", "two", "three"] as const).map((h) => (
                    <li key={h}>{t(`onboarding.firstUse.setup.${p}.highlights.${h}`)}</li>
                  ))}
                </ul>
              </button>
            ))}
          </div>
          <button type="button" disabled={!path} onClick={() => go(at + 1)} style={{ marginTop: 16 }}>
            {t("onboarding.firstUse.setup.continue")}
          </button>
        </section>
      )}

      {step === "permissions" && (
        <section>
          <h1>{t("onboarding.firstUse.permissions.title")}</h1>
          {(["mic", "paste", "shortcut"] as const).map((p) => (
            <div key={p} style={{ ...card, display: "flex", justifyContent: "space-between", marginBottom: 8 }}>
              <span>{t(`onboarding.firstUse.permissions.${p}`)}</span>
              {perms[p] ? (
                <span data-granted={p}>{t("onboarding.firstUse.permissions.granted")}</span>
              ) : (
                <button
                  type="button"
                  disabled={checking !== null}
                  onClick={() => {
                    if (p === "mic") void probeMic();
                    else setPerms((s) => ({ ...s, [p]: true }));
                  }}
                >
                  {checking === p ? t("onboarding.firstUse.permissions.checking") : t(`onboarding.firstUse.permissions.${p}`)}
                </button>
              )}
            </div>
          ))}
          <button type="button" disabled={!(perms.mic && perms.paste && perms.shortcut)} onClick={() => go(at + 1)}>
            {t("onboarding.firstUse.continue")}
          </button>
          {nav}
        </section>
      )}

      {step === "shortcut" && (
        <section>
          <h1>{t("onboarding.firstUse.shortcut.title")}</h1>
          <div style={{ fontSize: 24, margin: "16px 0" }} data-testid="shortcut-preview">
            {choice.keys.join(" + ")}
          </div>
          <div style={{ display: "flex", gap: 12 }}>
            <button type="button" aria-pressed={choice.id === PRESET_SHORTCUT.id} onClick={() => { setChoice(PRESET_SHORTCUT); setConflict(false); }}>
              {PRESET_SHORTCUT.keys.join(" + ")} · {PRESET_SHORTCUT.label}
            </button>
            <button
              ref={captureBox}
              type="button"
              aria-pressed={choice.id === "custom"}
              onClick={() => {
                if (capturing) return;
                void commands.suspendBinding("transcribe").catch(() => {});
                setCapturing(true);
              }}
            >
              {capturing ? t("onboarding.firstUse.shortcut.capturing") : t("onboarding.firstUse.shortcut.custom")}
            </button>
          </div>
          {conflict && <p role="alert" style={{ color: "#e5484d" }}>{t("onboarding.firstUse.shortcut.conflict")}</p>}
          <div style={{ display: "flex", gap: 8, marginTop: 16 }}>
            {choice.id === PRESET_SHORTCUT.id && (
              <button type="button" onClick={() => go(at + 1)}>
                {t("onboarding.firstUse.shortcut.useDefault")}
              </button>
            )}
            <button type="button" onClick={() => go(at + 1)}>
              {t("onboarding.firstUse.shortcut.tryIt")}
            </button>
          </div>
          {nav}
        </section>
      )}

      {step === "install" && (
        <section>
          <h1>{t("onboarding.firstUse.install.title")}</h1>
          <div style={{ width: "100%", height: 6, background: "#1e1e1e", borderRadius: 3 }}>
            <div style={{ width: `${install.status.percent ?? 0}%`, height: "100%", background: "#d4a84b" }} />
          </div>
          <p data-testid="download-status">
            {install.status.text}
            {install.status.percent !== undefined && !install.extracting && ` ${install.status.percent}%`}
          </p>
          {(install.startError || install.activateError) && (
            <p role="alert" style={{ color: "#e5484d" }}>
              {install.startError ?? install.activateError}
              {install.startError && (
                <button type="button" onClick={() => void install.retry()}>
                  {t("common.retry")}
                </button>
              )}
            </p>
          )}
          {!install.activated && install.startError && !hasAccountService() && (
            // Without an account service nobody signs in to fetch the model: the user may
            // install it by hand later, and goes on meanwhile.
            <>
              <p data-testid="install-by-hand">{t("onboarding.firstUse.install.byHand")}</p>
              <button type="button" data-testid="install-skip" onClick={() => go(at + 1)}>
                {t("onboarding.firstUse.continue")}
              </button>
            </>
          )}
          {install.activated && (
            <button type="button" onClick={() => go(at + 1)}>
              {t("onboarding.firstUse.continue")}
            </button>
          )}
          {nav}
        </section>
      )}

      {step === "ready" && (
        <section>
          <h1>{t("onboarding.firstUse.ready.title")}</h1>
          <p>
            {t("onboarding.firstUse.ready.path")}: {t(`onboarding.firstUse.setup.${path ?? "solo"}.title`)}
          </p>
          <p>
            {t("onboarding.firstUse.ready.shortcut")}: {choice.keys.join(" + ")}
          </p>
          {finishError && <p role="alert" style={{ color: "#e5484d" }}>{finishError}</p>}
          <button type="button" disabled={finishing} onClick={() => void finish()} data-testid="onboarding-finish">
            {finishing ? t("onboarding.firstUse.ready.saving") : t("onboarding.firstUse.ready.enter")}
          </button>
          {nav}
        </section>
      )}
    </div>
  );
}
