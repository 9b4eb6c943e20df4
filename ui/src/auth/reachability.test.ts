import { describe, expect, it } from "vitest";
import { AccountTimeoutError, createAccountClient } from "./accountClient";

describe("account service reachability", () => {
  it("follows the last request: an answer of any status reached it, a network failure did not", async () => {
    let mode: "ok" | "401" | "down" | "hang" = "ok";
    const client = createAccountClient({
      baseUrl: "http://127.0.0.1:9",
      timeoutMs: 20,
      fetch: (_url, init) => {
        if (mode === "down") return Promise.reject(new TypeError("Failed to fetch"));
        if (mode === "hang")
          return new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
        return Promise.resolve(new Response(mode === "ok" ? "{}" : '{"error":"no"}', { status: mode === "ok" ? 200 : 401 }));
      },
    });
    expect(client.lastRequestReached()).toBeNull();
    await client.session("t");
    expect(client.lastRequestReached()).toBe(true);
    mode = "down";
    await expect(client.session("t")).rejects.toThrow();
    expect(client.lastRequestReached()).toBe(false);
    mode = "401";
    await expect(client.session("t")).rejects.toThrow();
    expect(client.lastRequestReached()).toBe(true);
    mode = "hang";
    await expect(client.session("t")).rejects.toBeInstanceOf(AccountTimeoutError);
    expect(client.lastRequestReached()).toBe(false);
  });
});
