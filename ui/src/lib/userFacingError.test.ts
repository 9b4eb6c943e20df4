import { describe, expect, it } from "vitest";
import { GENERIC_FALLBACK, USER_FACING_DEFAULTS, userFacingError } from "./userFacingError";

const d = USER_FACING_DEFAULTS;

describe("userFacingError", () => {
  it.each([
    ["empty text", "", GENERIC_FALLBACK],
    ["blank error object", new Error("   "), GENERIC_FALLBACK],
    ["401 anywhere", "request failed with 401", d["auth.sessionExpired"]],
    ["exact key", "auth.sessionExpired", d["auth.sessionExpired"]],
    ["no account service", "AI error: Not available: this build has no account service.", d["auth.unavailable"]],
    ["provider missing code", "NO_AI_PROVIDER_CONFIGURED", d["errors.userFacing.aiProviderMissing"]],
    ["empty meeting", { error: "MEETING_EMPTY" }, d["errors.userFacing.emptySource"]],
    ["missing note", { message: "note_not_found while loading" }, d["errors.userFacing.itemMissing"]],
    ["generation failure", "Failed to generate summary", d["errors.userFacing.aiActionFailed"]],
    ["network", "Request timed out", d["errors.userFacing.network"]],
    ["the web view's failed fetch", new TypeError("Load failed"), d["errors.userFacing.network"]],
    ["microphone", "Permission denied by the system", d["errors.userFacing.microphone"]],
    ["model, nothing earlier", "The model is busy", d["errors.userFacing.model"]],
    ["paste keys the window did not take",
     "Failed to paste transcription: the terminal did not take Ctrl+Shift+V; the text was left on the clipboard",
     d["errors.userFacing.pasteNotTaken"]],
    ["paste keys the window did not take, the clipboard put back",
     "Failed to paste transcription: the terminal did not take Ctrl+Shift+V",
     d["errors.userFacing.pasteNotTaken"]],
    ["path of two segments", "Missing file in folder a/b", GENERIC_FALLBACK],
    ["technical code", "E_BAD_THING happened", GENERIC_FALLBACK],
    ["technical phrase", "We cannot go on", GENERIC_FALLBACK],
    ["plain human text", "Please pick a shorter name", "Please pick a shorter name"],
  ])("%s", (_, error, expected) => {
    expect(userFacingError(error)).toBe(expected);
  });

  it("asks the translator with the built-in default and honours the fallback", () => {
    const asked: string[] = [];
    const t = (key: string, options?: { defaultValue?: string }) => {
      asked.push(key);
      return `[${options?.defaultValue}]`;
    };
    expect(userFacingError("session expired", t)).toBe(`[${d["auth.sessionExpired"]}]`);
    expect(userFacingError("", t, undefined, "Try later")).toBe("[Try later]");
    expect(asked).toEqual(["auth.sessionExpired", "errors.userFacing.generic"]);
  });

  it("uses the agent text only in the agent context", () => {
    expect(userFacingError("The answer was odd", undefined, "agent")).toBe(d["errors.userFacing.agent"]);
    expect(userFacingError("The answer was odd")).toBe("The answer was odd");
  });
});
