export const FIRST_RUN_MODEL_ID = "parakeet-tdt-0.6b-v3-multilingual";
export const FIRST_RUN_KEY = "qx.firstRunCompleted";
// The one user of a program without an account service, for what the pages keep per user.
export const LOCAL_USER_ID = "local";

export type Screen = "loading" | "portal" | "onboarding" | "firstRunDownload" | "shell";
export type OnboardingDecision = "undecided" | "first-run" | "done";

export interface ScreenInputs {
  // False: the program has no account service, so there is no portal to pass.
  accountService?: boolean;
  authLoading: boolean;
  signedIn: boolean;
  decision: OnboardingDecision;
  firstRunDownloadNeeded: boolean;
}

export function selectScreen(i: ScreenInputs): Screen {
  if (i.accountService === false) {
    if (i.decision === "undecided") return "loading";
    return i.decision === "first-run" ? "onboarding" : "shell";
  }
  if (i.authLoading) return "loading";
  if (!i.signedIn) return "portal";
  if (i.decision === "undecided") return "loading";
  if (i.decision === "first-run") return "onboarding";
  if (i.firstRunDownloadNeeded) return "firstRunDownload";
  return "shell";
}

export interface DecisionInputs {
  accountService?: boolean;
  authLoading: boolean;
  userId: string | null;
  createdAccountId: string | null;
  settingsLoading: boolean;
  engineMode: string | undefined;
  modelsInitialized: boolean;
  firstRunCompleted: (userId: string) => boolean;
}

export function onboardingDecision(i: DecisionInputs): OnboardingDecision {
  // Without an account service the first start is the first run, until onboarding ends.
  if (i.accountService === false) {
    if (i.settingsLoading || (i.engineMode === "local" && !i.modelsInitialized)) return "undecided";
    return i.firstRunCompleted(LOCAL_USER_ID) ? "done" : "first-run";
  }
  if (i.authLoading || !i.userId) return "undecided";
  if (i.settingsLoading) return "undecided";
  if (i.engineMode === "local" && !i.modelsInitialized) return "undecided";
  if (i.firstRunCompleted(i.userId)) return "done";
  return i.createdAccountId === i.userId ? "first-run" : "done";
}

export interface DownloadInputs {
  signedIn: boolean;
  decision: OnboardingDecision;
  engineMode: string | undefined;
  modelsInitialized: boolean;
  models: { id: string; is_downloaded?: boolean }[];
  currentModel: string;
}

export function firstRunDownloadNeeded(i: DownloadInputs): boolean {
  if (!i.signedIn || i.decision !== "done" || i.engineMode !== "local" || !i.modelsInitialized) return false;
  return !i.models.some((m) => m.is_downloaded && (m.id === FIRST_RUN_MODEL_ID || (i.currentModel !== "" && m.id === i.currentModel)));
}

export function firstRunKey(userId: string): string {
  return `${FIRST_RUN_KEY}.${userId}`;
}
