import { useState } from "react";
import { useTranslation } from "react-i18next";
import { auth, useAuth } from "./index";
import { PORTAL_LINKS, portalMessage, submitDisabled, type PortalMode } from "./portalRules";
import { openExternal } from "../desktop/shell/windowControls";
import { USER_FACING_DEFAULTS, userFacingKeyOf } from "../lib/userFacingError";
import { Button, Icon } from "../desktop/components/controls";

const field: React.CSSProperties = {
  width: "100%",
  boxSizing: "border-box",
  height: 40,
  padding: "0 12px",
  borderRadius: 8,
  border: "1px solid #2a2a2a",
  background: "#111",
  color: "#f5f2ed",
};

function Link({ href, children }: { href: string; children: string }) {
  return (
    <a
      href={href}
      style={{ color: "#d4a84b" }}
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

// The sign-in portal. Its texts are French on purpose: they are not translated.
export function Portal() {
  const { t } = useTranslation();
  const loading = useAuth((s) => s.loading);
  const submitting = useAuth((s) => s.submitting);
  const error = useAuth((s) => s.error);
  const [mode, setMode] = useState<PortalMode>("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [showConfirm, setShowConfirm] = useState(false);

  const errorKey = error === "auth.sessionExpired" ? error : userFacingKeyOf(error);
  const errorText = errorKey ? t(errorKey, { defaultValue: USER_FACING_DEFAULTS[errorKey] }) : error;
  const form = { mode, email, password, confirm, loading, submitting, error: errorText };
  const disabled = submitDisabled(form);
  const message = portalMessage(form, t("auth.errors.passwordsDoNotMatch"));

  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    if (mode === "signin") void auth().signIn(email, password);
    else if (password === confirm) void auth().createAccount(email, password);
  };

  return (
    <main style={{ flex: 1, display: "flex", minHeight: 0 }} data-testid="portal">
      <section aria-hidden="true" style={{ flex: 1, padding: 48, background: "#0f0e0c", display: "flex", flexDirection: "column", justifyContent: "center" }}>
        <div style={{ fontSize: 28, fontWeight: 700 }}>Quillora</div>
        <p style={{ color: "#9a968f", maxWidth: 360 }}>Parle, Quillora écrit. Tes comptes rendus d'appel prêts en quelques secondes.</p>
      </section>
      <form onSubmit={submit} style={{ width: 380, padding: 48, display: "flex", flexDirection: "column", gap: 12, justifyContent: "center" }}>
        <h1 style={{ margin: 0, fontSize: 26 }}>{mode === "signin" ? "Bon retour." : "Crée ton compte."}</h1>
        <div role="group" className="qc-segmented" data-testid="portal-mode">
          <Button aria-pressed={mode === "signin"} onClick={() => { setMode("signin"); setConfirm(""); }}>
            Se connecter
          </Button>
          <Button aria-pressed={mode === "signup"} onClick={() => setMode("signup")}>
            Créer un compte
          </Button>
        </div>
        <label>
          Email
          <input style={field} name="email" type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label>
          Mot de passe
          <div style={{ display: "flex", gap: 4 }}>
            <input
              style={field}
              name="password"
              type={showPassword ? "text" : "password"}
              autoComplete={mode === "signin" ? "current-password" : "new-password"}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <Button variant="ghost" aria-pressed={showPassword} aria-label={t(showPassword ? "auth.hidePassword" : "auth.showPassword")} onClick={() => setShowPassword((v) => !v)}>
              <Icon name={showPassword ? "eyeOff" : "eye"} />
            </Button>
          </div>
        </label>
        {mode === "signin" ? (
          <Link href={PORTAL_LINKS.resetPassword}>Mot de passe oublié ?</Link>
        ) : (
          <label>
            {t("auth.confirmPassword")}
            <div style={{ display: "flex", gap: 4 }}>
              <input
                style={field}
                name="confirm"
                type={showConfirm ? "text" : "password"}
                autoComplete="new-password"
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
              />
              <Button variant="ghost" aria-pressed={showConfirm} aria-label={t(showConfirm ? "auth.hideConfirmation" : "auth.showConfirmation")} onClick={() => setShowConfirm((v) => !v)}>
                <Icon name={showConfirm ? "eyeOff" : "eye"} />
              </Button>
            </div>
          </label>
        )}
        <Button type="submit" variant="primary" disabled={disabled} data-testid="portal-submit" style={{ height: 42 }}>
          {submitting && <span className="qc-spinner" aria-hidden="true" />}
          {mode === "signin" ? "Se connecter" : "Créer mon compte"}
        </Button>
        {message && (
          <p role="alert" data-testid="portal-message" style={{ color: "#e5484d", margin: 0 }}>
            {message}
          </p>
        )}
        <p style={{ fontSize: 12, color: "#9a968f" }}>
          En continuant, tu acceptes les <Link href={PORTAL_LINKS.terms}>Conditions</Link> et la{" "}
          <Link href={PORTAL_LINKS.privacy}>Politique de confidentialité</Link>
        </p>
        <p style={{ fontSize: 12, color: "#9a968f" }}>
          Besoin d'aide ? <Link href={PORTAL_LINKS.support}>Contacter le support</Link>
        </p>
      </form>
    </main>
  );
}
