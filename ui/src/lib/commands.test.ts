import { describe, expect, it } from "vitest";
import { callDirect, callWithResult, unwrap, wireKey } from "./commands";

describe("command client", () => {
  it("wraps a result and a backend rejection in the envelope", async () => {
    const calls: unknown[] = [];
    const ok = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return { value: 1 };
    };
    await expect(callWithResult("get_thing", { providerId: "x" }, ok)).resolves.toEqual({ status: "ok", data: { value: 1 } });
    expect(calls).toEqual([["get_thing", { providerId: "x" }]]);
    const rejected = () => Promise.reject("Command get_thing not found");
    await expect(callWithResult("get_thing", {}, rejected)).resolves.toEqual({
      status: "error",
      error: "Command get_thing not found",
    });
  });

  it("throws a failure of the bridge itself instead of enveloping it", async () => {
    const broken = () => Promise.reject(new Error("bridge gone"));
    await expect(callWithResult("get_thing", {}, broken)).rejects.toThrow("bridge gone");
    await expect(callDirect("is_recording", {}, () => Promise.reject("nope"))).rejects.toBe("nope");
  });

  it("unwraps an envelope into its value or its error as the rejection", async () => {
    await expect(unwrap(Promise.resolve({ status: "ok", data: 7 }))).resolves.toBe(7);
    await expect(unwrap(Promise.resolve({ status: "error", error: "locked" }))).rejects.toBe("locked");
    await expect(unwrap(Promise.reject(new Error("bridge gone")))).rejects.toThrow("bridge gone");
  });

  it.each([
    ["provider_id", "providerId"],
    ["_app", "app"],
    ["session_json", "sessionJson"],
    ["enabled", "enabled"],
  ])("sends %s as %s", (name, key) => {
    expect(wireKey(name)).toBe(key);
  });
});
