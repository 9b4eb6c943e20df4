export type PortalMode = "signin" | "signup";

export interface PortalForm {
  mode: PortalMode;
  email: string;
  password: string;
  confirm: string;
  loading: boolean;
  submitting: boolean;
  // The sign-in error, already as text.
  error: string | null;
}

export const MIN_PASSWORD = 6;
export const PASSWORD_TOO_SHORT = "Le mot de passe doit contenir au moins 6 caractères.";
export const CONFIRM_TOO_SHORT = "La confirmation doit contenir au moins 6 caractères.";

export function submitDisabled(f: PortalForm): boolean {
  if (f.loading || f.submitting || f.email.trim() === "" || f.password === "") return true;
  if (f.mode === "signin") return false;
  return f.password.length < MIN_PASSWORD || f.confirm === "" || f.confirm.length < MIN_PASSWORD || f.confirm !== f.password;
}

// The one message line under the form, first match wins.
export function portalMessage(f: PortalForm, mismatchText: string): string | null {
  if (f.mode === "signup") {
    if (f.password !== "" && f.password.length < MIN_PASSWORD) return PASSWORD_TOO_SHORT;
    if (f.confirm !== "" && f.confirm.length < MIN_PASSWORD) return CONFIRM_TOO_SHORT;
    if (f.confirm !== "" && f.confirm !== f.password) return mismatchText;
  }
  return f.error;
}

export const WEBSITE = "https://quillora.com";
export const PORTAL_LINKS = {
  resetPassword: `${WEBSITE}/reset-password`,
  terms: `${WEBSITE}/terms`,
  privacy: `${WEBSITE}/privacy`,
  support: `${WEBSITE}/support`,
} as const;
