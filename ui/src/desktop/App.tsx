import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { accountClient, auth, hasAccountService, useAuth } from "../auth";
import { invoke } from "../lib/bridge";
import { PERIODIC_CHECK_MS } from "../auth/authStore";
import { Portal } from "../auth/Portal";
import { t as pageT } from "../i18n";
import {
  onCloudSessionExpired,
  onDeepLinkAuth,
  onMainWindowMinimisedWithoutTray,
  onNavigateToSection,
  onNothingToCopy,
  onPasteFailed,
  onRuntimeError,
} from "../lib/pageEvents";
import { toast } from "../lib/toasts";
import { isStorageFull, showStorageFull } from "./shell/storageNotice";
import { modelStore, useModelStore } from "../stores/modelStore";
import { settingsStore, useSettingsStore } from "../stores/settingsStore";
import { LoadingScreen } from "./components/LoadingScreen";
import { TitleBar } from "./components/TitleBar";
import { Toaster } from "./components/Toaster";
import { FirstRunDownload } from "./onboarding/FirstRunDownload";
import { Onboarding } from "./onboarding/Onboarding";
import { firstRunDownloadNeeded, firstRunKey, LOCAL_USER_ID, onboardingDecision, selectScreen } from "./shell/screen";
import { showMinimisedWithoutTray } from "./shell/noTrayNotice";
import { showNothingToCopy } from "./shell/nothingToCopyNotice";
import { createToastRules } from "./shell/toastRules";
import { rememberRequestedSection } from "./shell/requestedSection";
import { Shell } from "./shell/Shell";
import { createWorkspaceSync, toWorkspaceRecord, WORKSPACE_STORAGE_PREFIX, type WorkspaceRecord } from "./shell/workspaceSync";
import "./shell/shell.css";

function firstRunCompleted(userId: string): boolean {
  try {
    return localStorage.getItem(firstRunKey(userId)) === "1";
  } catch {
    return false;
  }
}

// The sign-in's life in the page: the start check, its repeats, deep links. Nothing of
// it runs without an account service.
function useSignIn(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const controller = auth();
    void controller.startCheck();
    const offExpired = onCloudSessionExpired(() => void controller.startCheck());
    const offDeepLink = onDeepLinkAuth((token) => void controller.deepLinkSignIn(token));
    const timer = window.setInterval(() => void controller.periodicCheck(), PERIODIC_CHECK_MS);
    const onVisible = () => {
      if (document.visibilityState === "visible") void controller.periodicCheck();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      offExpired();
      offDeepLink();
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [enabled]);
}

// The signed-in user's shared workspace, kept in step with the backend.
function useWorkspace(active: boolean, userId: string | null, token: string | null, sessionWorkspace: unknown) {
  const voiceSnippets = useSettingsStore((s) => s.settings?.voice_snippets);
  const settingsLoaded = useSettingsStore((s) => !!s.settings);
  const [record, setRecord] = useState<WorkspaceRecord | null>(null);
  const sync = useMemo(
    () => createWorkspaceSync({ invoke, reloadSettings: () => settingsStore().getState().refreshSettings() }),
    [],
  );

  useEffect(() => {
    if (!active || !userId) return setRecord(null);
    const key = `${WORKSPACE_STORAGE_PREFIX}${userId}`;
    const keep = (found: WorkspaceRecord | null) => {
      setRecord(found);
      try {
        if (found) localStorage.setItem(key, JSON.stringify(found));
      } catch {
        // storage that refuses is ignored
      }
    };
    const fromSession = toWorkspaceRecord(sessionWorkspace);
    if (fromSession) return keep(fromSession);
    try {
      const stored = toWorkspaceRecord(JSON.parse(localStorage.getItem(key) ?? "null"));
      if (stored) return keep(stored);
    } catch {
      // an unreadable copy is fetched again
    }
    if (!token) return;
    let live = true;
    accountClient
      .workspace(token)
      .then((answer) => live && keep(toWorkspaceRecord(answer?.workspace)))
      .catch((error) => console.warn("Failed to load the shared workspace:", error instanceof Error ? error.message : "failure"));
    return () => {
      live = false;
    };
  }, [active, userId, token, sessionWorkspace]);

  useEffect(() => {
    if (active && settingsLoaded) void sync(record, voiceSnippets);
  }, [active, settingsLoaded, record, voiceSnippets, sync]);
}

// The screens before the shell (onboarding, the portal, the first download) have no
// runtime notices of their own; a dictation made meanwhile that cannot be kept for lack of
// space is told there all the same.
function useStorageNotice(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    return onRuntimeError((p) => {
      if (isStorageFull(p?.code)) showStorageFull(pageT, toast, String(p?.message ?? ""));
    });
  }, [enabled]);
}

// A dictation made on those screens is never pasted (Quillora's own window has the focus):
// the shell's notice for it, saying where the text is, is shown there too.
function usePasteNotice(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const rules = createToastRules({
      t: pageT,
      toast,
      now: () => Date.now(),
      navigate: () => undefined,
      openSystemUri: async () => false,
      writeClipboard: (text) => invoke("plugin:clipboard|write_text", { text }),
    });
    const off = onPasteFailed((p) => rules.pasteFailed(p));
    return () => {
      off();
      rules.dispose();
    };
  }, [enabled]);
}

export default function App() {
  const { t } = useTranslation();
  const accountService = hasAccountService();
  useSignIn(accountService);
  // On every screen: the notice may come during the onboarding as well.
  useEffect(() => onMainWindowMinimisedWithoutTray(() => showMinimisedWithoutTray(pageT, toast)), []);
  useEffect(() => onNothingToCopy(() => showNothingToCopy(pageT, toast)), []);
  // A section asked for before the shell is there (the tray's "Settings..." on a page
  // just made) is where the shell opens.
  useEffect(() => onNavigateToSection(rememberRequestedSection), []);
  const authLoading = useAuth((s) => s.loading);
  const session = useAuth((s) => s.session);
  const createdAccountId = useAuth((s) => s.createdAccountId);
  const settingsLoading = useSettingsStore((s) => s.isLoading);
  const engineMode = useSettingsStore((s) => s.settings?.transcription_engine_mode as string | undefined);
  const selectedLanguage = useSettingsStore((s) => s.settings?.selected_language as string | undefined);
  const modelsInitialized = useModelStore((s) => s.initialized);
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.currentModel);
  const [, setFinished] = useState(0);
  // Entering the shell from onboarding takes the focus to the home's heading.
  const [enteredFromOnboarding, setEnteredFromOnboarding] = useState(false);
  // Without an account service the one local user is always "in".
  const userId = accountService ? (session?.user?.id ?? null) : LOCAL_USER_ID;
  const signedIn = accountService ? !!session : true;
  const token = useAuth((s) => s.token);

  useEffect(() => {
    if (signedIn && engineMode === "local") void modelStore().getState().initialize();
  }, [signedIn, engineMode]);

  const decision = onboardingDecision({
    accountService,
    authLoading,
    userId,
    createdAccountId,
    settingsLoading,
    engineMode,
    modelsInitialized,
    firstRunCompleted,
  });
  useWorkspace(accountService && signedIn && decision === "done", userId, token, session?.workspace);
  // The model's download screen is for signed-in users; without an account service the
  // shell shows the model's state and the first dictation says what is missing.
  const downloadNeeded =
    accountService && firstRunDownloadNeeded({ signedIn, decision, engineMode, modelsInitialized, models, currentModel });
  const screen = selectScreen({ accountService, authLoading, signedIn, decision, firstRunDownloadNeeded: downloadNeeded });
  useStorageNotice(screen !== "shell");
  usePasteNotice(screen !== "shell" && screen !== "loading");

  // First entry into the shell since the page loaded or the last sign-out.
  const entered = useRef(false);
  useEffect(() => {
    if (!signedIn) entered.current = false;
    if (decision !== "done" || entered.current) return;
    entered.current = true;
    void settingsStore().getState().refreshAudioDevices();
    void settingsStore().getState().refreshOutputDevices();
  }, [decision, signedIn]);

  // Only "auto", "en" and "fr" are offered for dictation.
  useEffect(() => {
    if (selectedLanguage === undefined || ["auto", "en", "fr"].includes(selectedLanguage)) return;
    const browser = typeof navigator !== "undefined" ? navigator.language ?? "" : "";
    void settingsStore().getState().updateSetting("selected_language", browser.toLowerCase().startsWith("fr") ? "fr" : "en");
  }, [selectedLanguage]);

  const finishOnboarding = useCallback(() => {
    if (!userId) return;
    try {
      localStorage.setItem(firstRunKey(userId), "1");
    } catch {
      // storage that refuses is ignored
    }
    setEnteredFromOnboarding(true);
    setFinished((n) => n + 1);
  }, [userId]);

  return (
    <div data-testid="main-app" data-screen={screen} style={{ height: "100%" }}>
      {screen === "loading" && <LoadingScreen message={t("common.loading")} />}
      {screen === "shell" &&
        (accountService ? (
          <Shell user={session?.user ?? null} onLogout={() => void auth().signOut()} focusHeading={enteredFromOnboarding} />
        ) : (
          <Shell user={null} accountService={false} focusHeading={enteredFromOnboarding} />
        ))}
      {screen !== "loading" && screen !== "shell" && (
        <div className="qx-app">
          <TitleBar />
          {screen === "portal" && <Portal />}
          {screen === "onboarding" && <Onboarding userId={userId} onComplete={finishOnboarding} />}
          {screen === "firstRunDownload" && (
            <FirstRunDownload
              onComplete={() => {
                setEnteredFromOnboarding(true);
                setFinished((n) => n + 1);
              }}
            />
          )}
          <Toaster />
        </div>
      )}
    </div>
  );
}
