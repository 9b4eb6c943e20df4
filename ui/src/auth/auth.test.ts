import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountTimeoutError, AuthApiError, createAccountClient, type AccountClient, type Session } from "./accountClient";
import { createAuth, SESSION_EXPIRED_KEY, type LegacyStoreFile } from "./authStore";
import { fakeBackend, quietLogger } from "../test/testBackend";
import { USER_FACING_DEFAULTS } from "../lib/userFacingError";

const session = (token: string, refresh?: string): Session => ({
  token,
  refresh_token: refresh ?? null,
  user: { id: "u1", email: "a@b.c", name: "Ann" },
  workspace: { id: "w" },
});

type Answer = Session | Error;
const fail = (status: number) => new AuthApiError(status === 401 ? "Unauthorized" : "Forbidden", status);

function fakeClient(answers: { session?: Answer[]; refresh?: Answer[]; login?: Answer[] } = {}) {
  const take = (list: Answer[] | undefined) => async () => {
    const next = list?.shift();
    if (!next) throw new TypeError("Failed to fetch");
    if (next instanceof Error) throw next;
    return next;
  };
  const client = {
    baseUrl: "http://127.0.0.1:1",
    session: vi.fn(take(answers.session)),
    refresh: vi.fn(take(answers.refresh)),
    login: vi.fn(take(answers.login)),
    register: vi.fn(take(answers.login)),
    dropWorkspaceCache: vi.fn(),
  };
  return client as unknown as AccountClient & typeof client;
}

function memoryFile(initial: Record<string, unknown> = { "quillora.install.initialized": true }): LegacyStoreFile & { data: Record<string, unknown> } {
  const data = { ...initial };
  return {
    data,
    get: async (k) => data[k],
    set: async (k, v) => void (data[k] = v),
    delete: async (k) => void delete data[k],
    save: async () => {},
  };
}

function setup(opts: { secure?: Record<string, unknown>; client?: ReturnType<typeof fakeClient>; file?: LegacyStoreFile | null; local?: Record<string, string> } = {}) {
  const secure: Record<string, unknown> = { token: null, session: null, ...opts.secure };
  const backend = fakeBackend({
    get_secure_auth_token: () => secure.token,
    set_secure_auth_token: (a: Record<string, unknown>) => void (secure.token = a.token),
    clear_secure_auth_token: () => void (secure.token = null),
    get_secure_auth_session: () => secure.session,
    set_secure_auth_session: (a: Record<string, unknown>) => void (secure.session = a.sessionJson),
    clear_secure_auth_session: () => void (secure.session = null),
  });
  const local = new Map(Object.entries(opts.local ?? {}));
  const storage = { getItem: (k: string) => local.get(k) ?? null, removeItem: (k: string) => void local.delete(k) };
  const client = opts.client ?? fakeClient();
  const emit = vi.fn(async () => {});
  const logger = quietLogger();
  const auth = createAuth({ client, invoke: backend.invoke, emit, storage, storeFile: opts.file === undefined ? memoryFile() : opts.file, logger });
  return { auth, secure, client, emit, local, logger, backend, state: () => auth.store.getState() };
}

const stored = (token: string, refresh?: string) => ({ token, session: JSON.stringify({ ...session(token, refresh), token: null, workspace: null }) });

describe("start check", () => {
  it.each([
    ["200", stored("t1"), { session: [session("t2")] }, "t2", null],
    ["401 with a refresh token", stored("t1", "r1"), { session: [fail(401)], refresh: [session("t3", "r2")] }, "t3", null],
    ["403 with a refresh token", stored("t1", "r1"), { session: [fail(403)], refresh: [session("t3")] }, "t3", null],
    ["401 without a refresh token", stored("t1"), { session: [fail(401)] }, null, SESSION_EXPIRED_KEY],
    ["401 and a failing refresh", stored("t1", "r1"), { session: [fail(401)], refresh: [fail(401)] }, null, SESSION_EXPIRED_KEY],
    ["an unreachable service", stored("t1"), { session: [] }, "t1", null],
    ["a time-out", stored("t1"), { session: [new AccountTimeoutError()] }, "t1", null],
    ["a server error", stored("t1"), { session: [new AuthApiError("down", 503)] }, "t1", null],
    ["no stored token", {}, { session: [session("x")] }, null, null],
  ])("on %s", async (_name, secure, answers, token, error) => {
    const { auth, state, secure: creds, client } = setup({ secure, client: fakeClient(answers) });
    await auth.startCheck();
    expect(state()).toMatchObject({ loading: false, token, error });
    expect(state().session === null).toBe(token === null);
    expect(creds.token ?? null).toBe(token);
    expect(client.refresh).toHaveBeenCalledTimes("refresh" in answers ? 1 : 0);
    if (token) expect(JSON.parse(creds.session as string)).toMatchObject({ token: null, workspace: null, user: { id: "u1" } });
  });

  it("moves an older local storage token into the credential store", async () => {
    const { auth, secure, local, state } = setup({
      local: { "quillora.auth.token": "old", "quillora.auth.session": JSON.stringify(session("old")) },
      client: fakeClient({ session: [session("old")] }),
    });
    await auth.startCheck();
    expect(secure.token).toBe("old");
    expect(local.size).toBe(0);
    expect(state().token).toBe("old");
  });

  it("takes the store file's token over a blank stored one", async () => {
    const file = memoryFile({ "quillora.install.initialized": true, "quillora.auth.token": "filed" });
    const client = fakeClient({ session: [session("filed")] });
    const { auth, secure } = setup({ secure: { token: "  " }, file, client });
    await auth.startCheck();
    expect(client.session).toHaveBeenCalledWith("filed");
    expect(secure.token).toBe("filed");
    expect(file.data["quillora.auth.token"]).toBeUndefined();
  });

  it("starts a fresh installation signed out", async () => {
    const file = memoryFile({});
    const { auth, secure, state } = setup({ secure: stored("t1"), file, client: fakeClient({ session: [session("t1")] }) });
    await auth.startCheck();
    expect(file.data["quillora.install.initialized"]).toBe(true);
    expect(state()).toMatchObject({ token: null, session: null, loading: false });
    expect(secure.token).toBeNull();
  });

  it("keeps the sign-in when the credential commands are missing", async () => {
    const { auth, state, backend } = setup({ file: null, client: fakeClient({ login: [session("t9")], session: [session("t9")] }) });
    delete backend.handlers.set_secure_auth_token;
    delete backend.handlers.set_secure_auth_session;
    await auth.signIn(" a@b.c ", "secret");
    expect(state().token).toBe("t9");
  });

  it("never writes a token to the log", async () => {
    const { auth, logger, backend } = setup({ secure: stored("tok-SECRET"), client: fakeClient({ session: [new TypeError("Failed to fetch")] }) });
    delete backend.handlers.set_secure_auth_session;
    backend.handlers.set_secure_auth_token = () => Promise.reject(new Error("keyring locked"));
    await auth.startCheck();
    const logged = JSON.stringify([...logger.error.mock.calls, ...logger.warn.mock.calls]);
    expect(logged).not.toContain("tok-SECRET");
  });
});

describe("periodic check", () => {
  it.each([
    ["200", [session("t2")], [], "t2"],
    ["401 with a working refresh", [fail(401)], [session("t3")], "t3"],
    ["401 and a failing refresh", [fail(401)], [fail(401)], null],
    ["an unreachable service", [], [], "t1"],
  ])("on %s", async (_n, sessionAnswers, refreshAnswers, token) => {
    const client = fakeClient({ session: [session("t1", "r1"), ...sessionAnswers], refresh: refreshAnswers });
    const { auth, state } = setup({ secure: stored("t1", "r1"), client });
    await auth.startCheck();
    await auth.periodicCheck();
    expect(state().token).toBe(token);
  });

  it("signs out on 403 without a refresh token and runs one check at a time", async () => {
    let release!: (s: Session) => void;
    const client = fakeClient({ session: [session("t1")] });
    const { auth, state } = setup({ secure: stored("t1"), client });
    await auth.startCheck();
    client.session.mockImplementationOnce(() => new Promise((r) => (release = r)));
    const first = auth.periodicCheck();
    await auth.periodicCheck();
    expect(client.session).toHaveBeenCalledTimes(2);
    release(session("t1"));
    await first;
    client.session.mockRejectedValueOnce(fail(403));
    await auth.periodicCheck();
    expect(state().token).toBeNull();
  });
});

describe("sign-in", () => {
  it.each([
    ["a wrong password", new AuthApiError("Email ou mot de passe incorrect", 400), "Email ou mot de passe incorrect"],
    ["a 401", new AuthApiError("Request failed (401)", 401), USER_FACING_DEFAULTS["auth.sessionExpired"]],
    ["an unreachable service", new TypeError("Failed to fetch"), USER_FACING_DEFAULTS["errors.userFacing.network"]],
  ])("shows %s as a user-facing text", async (_n, failure, text) => {
    const { auth, state } = setup({ client: fakeClient({ login: [failure] }) });
    await auth.signIn("a@b.c", "pw");
    expect(state()).toMatchObject({ error: text, submitting: false, token: null });
  });

  it("remembers an account created in this window and forgets it on sign-out", async () => {
    const client = fakeClient({ login: [session("new")] });
    const { auth, state } = setup({ client });
    await auth.createAccount("  n@b.c ", "secret1");
    expect(client.register).toHaveBeenCalledWith("n@b.c", "secret1");
    expect(state()).toMatchObject({ token: "new", createdAccountId: "u1" });
    await auth.signOut();
    expect(state()).toMatchObject({ token: null, session: null, createdAccountId: null });
    expect(client.dropWorkspaceCache).toHaveBeenCalled();
  });

  it("handles the same deep-link token once", async () => {
    const client = fakeClient({ session: [session("d1")] });
    const { auth, emit, state } = setup({ client });
    await auth.deepLinkSignIn("d1");
    await auth.deepLinkSignIn("d1");
    expect(client.session).toHaveBeenCalledTimes(1);
    expect(emit).toHaveBeenCalledExactlyOnceWith("desktop-auth-ready");
    expect(state().token).toBe("d1");
  });
});

describe("account client", () => {
  afterEach(() => vi.useRealTimers());

  const respond = (status: number, body: unknown) =>
    new Response(body === undefined ? "" : JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

  it("sends JSON with the bearer token to the trimmed base", async () => {
    const fetch = vi.fn(async () => respond(200, session("t")));
    const client = createAccountClient({ baseUrl: "http://127.0.0.1:9//", fetch });
    await client.session("tok");
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:9/auth/session");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    await client.login("a", "b");
    expect((fetch.mock.calls[1] as unknown as [string, RequestInit])[1]).toMatchObject({ method: "POST", body: '{"email":"a","password":"b"}' });
  });

  it.each([
    [{ error: "bad", message: "x" }, "bad"],
    [{ message: "worse" }, "worse"],
    [undefined, "Request failed (500)"],
  ])("turns a failed answer %j into an error with its status", async (body, message) => {
    const client = createAccountClient({ baseUrl: "http://h", fetch: async () => respond(500, body) });
    await expect(client.login("a", "b")).rejects.toMatchObject({ name: "AuthApiError", status: 500, message });
  });

  it("ends a request after 15 s as a network failure", async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const client = createAccountClient({ baseUrl: "http://h", fetch });
    const pending = client.session("t");
    const seen = expect(pending).rejects.toBeInstanceOf(AccountTimeoutError);
    await vi.advanceTimersByTimeAsync(15000);
    await seen;
  });

  it("caches the workspace for 5 s and shares a running request", async () => {
    let clock = 0;
    const fetch = vi.fn(async () => respond(200, { workspace: { id: "w" } }));
    const client = createAccountClient({ baseUrl: "http://h", fetch, now: () => clock });
    await Promise.all([client.workspace("t"), client.workspace("t")]);
    expect(fetch).toHaveBeenCalledTimes(1);
    clock = 4999;
    await client.workspace("t");
    expect(fetch).toHaveBeenCalledTimes(1);
    clock = 5001;
    await client.workspace("t");
    await client.workspace("other");
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
