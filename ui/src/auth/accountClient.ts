// The account service client: JSON requests with an optional bearer token.

export interface SessionUser {
  id: string;
  email: string;
  name?: string | null;
}

export interface Session {
  token: string | null;
  refresh_token?: string | null;
  user: SessionUser;
  workspace?: unknown;
  [field: string]: unknown;
}

export class AuthApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "AuthApiError";
    this.status = status;
  }
}

// An account request that took too long; it reads as a network failure.
export class AccountTimeoutError extends Error {
  constructor() {
    super("Network request timed out");
    this.name = "AccountTimeoutError";
  }
}

export const ACCOUNT_TIMEOUT_MS = 15000;
export const WORKSPACE_CACHE_MS = 5000;
export const WORKSPACE_SHARE_MS = 15000;
export const DEFAULT_ACCOUNT_SERVICE = "https://api.quillora.com";

export type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

export interface AccountClientOptions {
  baseUrl: string;
  fetch?: FetchFn;
  timeoutMs?: number;
  now?: () => number;
}

export interface AccountClient {
  readonly baseUrl: string;
  login(email: string, password: string): Promise<Session>;
  register(email: string, password: string): Promise<Session>;
  refresh(refreshToken: string): Promise<Session>;
  session(token: string): Promise<Session>;
  updateProfile(token: string, fields: Record<string, unknown>): Promise<unknown>;
  forgotPassword(email: string): Promise<void>;
  verifyResetCode(email: string, code: string): Promise<boolean>;
  resetPassword(form: Record<string, unknown>): Promise<unknown>;
  changePassword(token: string, form: Record<string, unknown>): Promise<void>;
  workspace(token: string): Promise<{ workspace?: unknown }>;
  dropWorkspaceCache(): void;
  // Whether the last finished request got an answer from the service (any status);
  // null before the first one.
  lastRequestReached(): boolean | null;
}

// The base address: the build's setting, trailing "/" removed.
export function normaliseBase(base: string): string {
  return base.replace(/\/+$/, "");
}

async function errorMessage(response: Response): Promise<string> {
  try {
    const body = (await response.json()) as Record<string, unknown> | null;
    if (body && typeof body.error === "string" && body.error) return body.error;
    if (body && typeof body.message === "string" && body.message) return body.message;
  } catch {
    // a body that is not JSON says nothing more
  }
  return `Request failed (${response.status})`;
}

export function createAccountClient(options: AccountClientOptions): AccountClient {
  const base = normaliseBase(options.baseUrl);
  const doFetch: FetchFn = options.fetch ?? ((url, init) => fetch(url, init));
  const timeoutMs = options.timeoutMs ?? ACCOUNT_TIMEOUT_MS;
  const now = options.now ?? (() => Date.now());

  let reached: boolean | null = null;

  async function request<T>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (token) headers.Authorization = `Bearer ${token}`;
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      const init: RequestInit = { method, headers, signal: controller.signal };
      if (body !== undefined) init.body = JSON.stringify(body);
      let response: Response;
      try {
        response = await doFetch(`${base}${path}`, init);
      } catch (error) {
        reached = false;
        throw error;
      }
      reached = true;
      if (!response.ok) throw new AuthApiError(await errorMessage(response), response.status);
      const text = await response.text();
      return (text ? JSON.parse(text) : null) as T;
    } catch (error) {
      if (timedOut) throw new AccountTimeoutError();
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  let cache: { token: string; at: number; value: { workspace?: unknown } } | undefined;
  let inflight: { token: string; at: number; promise: Promise<{ workspace?: unknown }> } | undefined;

  return {
    baseUrl: base,
    login: (email, password) => request("POST", "/auth/login", { email, password }),
    register: (email, password) => request("POST", "/auth/register", { email, password }),
    refresh: (refreshToken) => request("POST", "/auth/refresh", { refresh_token: refreshToken }),
    session: (token) => request("GET", "/auth/session", undefined, token),
    updateProfile: (token, fields) => request("PATCH", "/auth/profile", fields, token),
    forgotPassword: async (email) => void (await request("POST", "/auth/forgot-password", { email })),
    verifyResetCode: async (email, code) =>
      !!(await request<{ valid?: boolean } | null>("POST", "/auth/verify-reset-code", { email, code }))?.valid,
    resetPassword: (form) => request("POST", "/auth/reset-password", form),
    changePassword: async (token, form) => void (await request("POST", "/auth/change-password", form, token)),
    workspace(token) {
      const t = now();
      if (cache && cache.token === token && t - cache.at < WORKSPACE_CACHE_MS) return Promise.resolve(cache.value);
      if (inflight && inflight.token === token && t - inflight.at < WORKSPACE_SHARE_MS) return inflight.promise;
      const promise = request<{ workspace?: unknown }>("GET", "/workspace/team", undefined, token).then(
        (value) => {
          if (inflight?.promise === promise) inflight = undefined;
          cache = { token, at: now(), value };
          return value;
        },
        (error) => {
          if (inflight?.promise === promise) inflight = undefined;
          throw error;
        },
      );
      inflight = { token, at: t, promise };
      return promise;
    },
    dropWorkspaceCache() {
      cache = undefined;
      inflight = undefined;
    },
    lastRequestReached: () => reached,
  };
}

// The service's status of a failure, when it answered at all.
export function statusOf(error: unknown): number | undefined {
  return error instanceof AuthApiError ? error.status : undefined;
}
