import { createStore, type StoreApi } from "zustand/vanilla";
import { statusOf, type AccountClient, type Session } from "./accountClient";
import { userFacingError } from "../lib/userFacingError";
import { createCommands } from "../lib/bindings";
import { unwrap, type InvokeFn } from "../lib/commands";

export const SESSION_EXPIRED_KEY = "auth.sessionExpired";
export const PERIODIC_CHECK_MS = 600000;
export const LEGACY_TOKEN_KEY = "quillora.auth.token";
export const LEGACY_SESSION_KEY = "quillora.auth.session";
export const INSTALL_KEY = "quillora.install.initialized";

// The framework's JSON store file "auth.store.json", where an older build kept the
// sign-in; read once and emptied.
export interface LegacyStoreFile {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  save(): Promise<void>;
}

export interface AuthState {
  token: string | null;
  session: Session | null;
  loading: boolean;
  submitting: boolean;
  // A translation key or a user-facing text.
  error: string | null;
  createdAccountId: string | null;
  lastDeepLinkToken: string | null;
}

export interface AuthDeps {
  client: AccountClient;
  invoke: InvokeFn;
  emit: (event: string) => Promise<void>;
  storage?: Pick<Storage, "getItem" | "removeItem"> | null;
  storeFile?: LegacyStoreFile | null;
  logger?: Pick<Console, "error" | "warn">;
}

export interface AuthController {
  store: StoreApi<AuthState>;
  startCheck(): Promise<void>;
  periodicCheck(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  createAccount(email: string, password: string): Promise<void>;
  deepLinkSignIn(token: string): Promise<void>;
  signOut(): Promise<void>;
}

const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const isAuthFailure = (error: unknown) => statusOf(error) === 401 || statusOf(error) === 403;
const storedForm = (session: Session) => JSON.stringify({ ...session, workspace: null, token: null });

function parseSession(value: unknown): Session | null {
  try {
    const parsed = typeof value === "string" ? JSON.parse(value) : value;
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Session) : null;
  } catch {
    return null;
  }
}

export function createAuth(deps: AuthDeps): AuthController {
  const logger = deps.logger ?? console;
  const { client } = deps;
  const api = createCommands(deps.invoke);
  const storage = deps.storage ?? null;
  const file = deps.storeFile ?? null;
  const store = createStore<AuthState>(() => ({
    token: null,
    session: null,
    loading: true,
    submitting: false,
    error: null,
    createdAccountId: null,
    lastDeepLinkToken: null,
  }));
  const set = (patch: Partial<AuthState>) => store.setState(patch);
  let tokenRestored = false;
  let restoredToken: string | null = null;
  let checking = false;
  let freshInstall = false;

  const removeLocal = () => {
    try {
      storage?.removeItem(LEGACY_TOKEN_KEY);
      storage?.removeItem(LEGACY_SESSION_KEY);
    } catch {
      // local storage that refuses is of no consequence
    }
  };
  const readLocal = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const dropFileKeys = async (...keys: string[]) => {
    if (!file) return;
    for (const key of keys) await file.delete(key);
    await file.save();
  };
  // Each source that fails counts as empty: one unreachable source never costs the sign-in.
  const attempt = async <T>(what: string, fn: () => Promise<T>): Promise<T | undefined> => {
    try {
      return await fn();
    } catch (error) {
      logger.warn(`${what}:`, errorText(error));
      return undefined;
    }
  };

  async function restoreToken(): Promise<string | null> {
    if (tokenRestored) return restoredToken;
    tokenRestored = true;
    try {
      if (file) {
        const initialized = await attempt("Failed to read the install marker", () => file.get(INSTALL_KEY));
        if (initialized === undefined || initialized === null) {
          const marked = await attempt("Failed to write the install marker", async () => {
            await file.set(INSTALL_KEY, true);
            await file.save();
            return true;
          });
          if (marked) {
            // A fresh installation starts signed out.
            await attempt("Failed to clear persisted auth token", () => unwrap(api.clearSecureAuthToken()));
            await attempt("Failed to clear persisted auth session", () => unwrap(api.clearSecureAuthSession()));
            await attempt("Failed to clear the older sign-in", () => dropFileKeys(LEGACY_TOKEN_KEY, LEGACY_SESSION_KEY));
            removeLocal();
            restoredToken = null;
            freshInstall = true;
            return null;
          }
        }
      }
      const candidates = [
        () => attempt("Failed to read the stored token", () => unwrap(api.getSecureAuthToken())),
        () => attempt("Failed to read the older token", async () => (file ? file.get(LEGACY_TOKEN_KEY) : null)),
        async () => readLocal(LEGACY_TOKEN_KEY),
      ];
      let found: string | null = null;
      for (const candidate of candidates) {
        const value = await candidate();
        if (nonBlank(value)) {
          found = value;
          break;
        }
      }
      if (found) {
        const token = found;
        await attempt("Failed to persist auth token", () => unwrap(api.setSecureAuthToken(token)));
      }
      await attempt("Failed to clear the older token", () => dropFileKeys(LEGACY_TOKEN_KEY));
      removeLocal();
      restoredToken = found;
      return found;
    } catch (error) {
      logger.error("Failed to hydrate auth token from persistent store:", errorText(error));
      restoredToken = null;
      return null;
    }
  }
  async function restoreSession(token: string | null): Promise<Session | null> {
    if (freshInstall) return null;
    try {
      const secure = parseSession(await attempt("Failed to read the stored session", () => unwrap(api.getSecureAuthSession())));
      if (secure) return { ...secure, token: token ?? secure.token ?? null };
      const older =
        parseSession(await attempt("Failed to read the older session", async () => (file ? file.get(LEGACY_SESSION_KEY) : null))) ??
        parseSession(readLocal(LEGACY_SESSION_KEY));
      let session: Session | null = null;
      if (older) {
        const attached = token ?? (nonBlank(older.token) ? older.token : null);
        if (attached) {
          session = { ...older, workspace: null, token: attached };
          const json = storedForm(session);
          await attempt("Failed to persist auth session", () => unwrap(api.setSecureAuthSession(json)));
        }
      }
      await attempt("Failed to clear the older session", () => dropFileKeys(LEGACY_SESSION_KEY));
      removeLocal();
      return session;
    } catch (error) {
      logger.error("Failed to hydrate auth session from persistent store:", errorText(error));
      return null;
    }
  }

  function applySession(session: Session | null | undefined): Promise<void> | void {
    if (!session || typeof session !== "object") return signOut();
    const token = nonBlank(session.token) ? session.token : null;
    set({ session, token, error: null });
    // Stored in the background: the page shows the sign-in at once.
    if (token) unwrap(api.setSecureAuthToken(token)).catch((e) => logger.error("Failed to persist auth token:", errorText(e)));
    const json = storedForm(session);
    unwrap(api.setSecureAuthSession(json)).catch((e) =>
      logger.error("Failed to persist auth session:", errorText(e)),
    );
    removeLocal();
  }

  async function signOut(): Promise<void> {
    client.dropWorkspaceCache();
    set({ createdAccountId: null, session: null, token: null });
    await unwrap(api.clearSecureAuthToken()).catch((e) => logger.error("Failed to clear persisted auth token:", errorText(e)));
    await unwrap(api.clearSecureAuthSession()).catch((e) => logger.error("Failed to clear persisted auth session:", errorText(e)));
    await attempt("Failed to clear the older sign-in", () => dropFileKeys(LEGACY_TOKEN_KEY, LEGACY_SESSION_KEY));
    removeLocal();
    set({ loading: false });
  }

  const expire = async () => {
    await signOut();
    set({ error: SESSION_EXPIRED_KEY, token: null });
  };

  async function startCheck(): Promise<void> {
    checking = true;
    try {
      const token = await restoreToken();
      const session = await restoreSession(token);
      if (session) set({ session, token: token ?? (nonBlank(session.token) ? session.token : null) });
      const current = store.getState().token ?? token;
      if (!current) {
        await signOut();
        return;
      }
      try {
        await applySession(await client.session(current));
      } catch (error) {
        const refreshToken = store.getState().session?.refresh_token;
        if (isAuthFailure(error)) {
          if (!nonBlank(refreshToken)) return await expire();
          try {
            await applySession(await client.refresh(refreshToken));
          } catch {
            await expire();
          }
          return;
        }
        // Unreachable or slow service: keep the restored sign-in; offline dictation works.
        logger.warn("Account service unavailable; keeping the stored sign-in:", errorText(error));
        if (!store.getState().session) await signOut();
      }
    } finally {
      checking = false;
      set({ loading: false });
    }
  }

  async function periodicCheck(): Promise<void> {
    const token = store.getState().token;
    if (!token || checking) return;
    checking = true;
    try {
      await applySession(await client.session(token));
    } catch (error) {
      if (!isAuthFailure(error)) return;
      const refreshToken = store.getState().session?.refresh_token;
      if (!nonBlank(refreshToken)) return await signOut();
      try {
        await applySession(await client.refresh(refreshToken));
      } catch {
        await signOut();
      }
    } finally {
      checking = false;
    }
  }

  async function submit(kind: "login" | "register", email: string, password: string) {
    set({ submitting: true, error: null });
    try {
      const session = await (kind === "login" ? client.login(email.trim(), password) : client.register(email.trim(), password));
      await applySession(session);
      if (kind === "register" && session?.user?.id) set({ createdAccountId: session.user.id });
    } catch (error) {
      set({ error: userFacingError(error, undefined, "auth") });
    } finally {
      set({ submitting: false });
    }
  }

  async function deepLinkSignIn(token: string): Promise<void> {
    if (!nonBlank(token) || token === store.getState().lastDeepLinkToken) return;
    set({ lastDeepLinkToken: token, submitting: true });
    unwrap(api.setSecureAuthToken(token)).catch((e) => logger.error("Failed to persist auth token:", errorText(e)));
    try {
      const session = await client.session(token);
      await applySession({ ...session, token: nonBlank(session?.token) ? session.token : token });
    } catch (error) {
      set({ error: userFacingError(error, undefined, "auth") });
    } finally {
      set({ loading: false, submitting: false });
    }
    await deps.emit("desktop-auth-ready").catch((e) => logger.error("Failed to notify desktop auth completion:", errorText(e)));
  }

  return {
    store,
    startCheck,
    periodicCheck,
    signIn: (email, password) => submit("login", email, password),
    createAccount: (email, password) => submit("register", email, password),
    deepLinkSignIn,
    signOut,
  };
}

// What a log line may say of a failure: its message, never the values it carried.
function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "unknown failure";
}
