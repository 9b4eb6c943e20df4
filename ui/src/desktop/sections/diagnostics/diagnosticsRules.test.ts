import { describe, expect, it } from "vitest";
import {
  activeAnchor,
  appPaths,
  cloudRow,
  eventTime,
  feedbackInput,
  feedbackSavable,
  filterEvents,
  healthOf,
  mailBody,
  recentEvents,
  snapshotId,
  supportReport,
  supportSummary,
  type Snapshot,
} from "./diagnosticsRules";
import { CAPTURED as T, diagnosticsSnapshot } from "../../../test/diagnosticsSnapshot";

(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/Paris";

// T, the capture time: 2026-03-05 08:07:09.042 UTC, 09:07 in Paris.

const error = (i: number) => ({
  code: `code_${i}`,
  stage: "capture" as const,
  message: `failure ${i}`,
  recoverable: true,
  operation_id: null,
  device_name: null,
  model_id: null,
  timestamp_ms: T - (10 - i) * 1000,
});

const healthy: Snapshot = diagnosticsSnapshot({
  last_lifecycle_event: { state: "completed", detail: "pasted", timestamp_ms: T - 500 },
  selected_language: "fr",
  selected_microphone: "USB Mic",
});

const seven: Snapshot = { ...healthy, recent_errors: [1, 2, 3, 4, 5, 6, 7].map(error) };
const bare: Snapshot = { ...healthy, loaded_model_id: null, loaded_model_name: null, selected_microphone: null };

describe("snapshot id", () => {
  it("uses the local capture time and six base-36 characters", () => {
    const values = [0, 0.5, 0.999, 0.1, 0.2, 0.3];
    let i = 0;
    expect(snapshotId(T, () => values[i++])).toBe("snap_20260305_09h07_0iz37a");
  });

  it("dates a capture just after local midnight on the local day", () => {
    expect(snapshotId(Date.UTC(2026, 2, 4, 23, 30), () => 0)).toBe("snap_20260305_00h30_000000");
  });
});

describe("health", () => {
  it.each<[string, Snapshot | null, string]>([
    ["no snapshot", null, "unknown"],
    ["everything ready", healthy, "good"],
    ["one recent error", { ...healthy, recent_errors: [error(1)] }, "warning"],
    ["no model loaded", { ...healthy, model_loaded: false }, "warning"],
    ["microphone missing", { ...healthy, selected_microphone_available: null }, "warning"],
    ["backend not ready", { ...healthy, microphone_backend_ready: false }, "warning"],
  ])("%s", (_n, s, want) => {
    expect(healthOf(s)).toBe(want);
  });
});

describe("support texts", () => {
  it("summary", () => {
    expect(supportSummary(bare)).toBe(
      [
        "Quillora 0.7.25",
        "Lifecycle: idle",
        "Model: parakeet-tdt-0.6b-v3-multilingual",
        "Language: fr",
        "Microphone: n/a",
        "Paste method: ctrl_v",
        "Input level: healthy",
        "Permission: granted",
        "Recent errors: 0",
      ].join("\n"),
    );
  });

  it("report with seven errors lists the five newest, newest first", () => {
    const report = supportReport(seven, { summary: "Stops", steps: "Pressed the key", expected: "" });
    expect(report).toBe(
      [
        "Quillora support report",
        "=======================",
        "",
        "Issue summary: Stops",
        "",
        "What happened:",
        "Pressed the key",
        "",
        "Expected behavior:",
        "Not provided",
        "",
        "Support summary:",
        "app_version: 0.7.25",
        `captured_at_ms: ${T}`,
        "lifecycle_state: idle",
        "selected_model: parakeet-tdt-0.6b-v3-multilingual",
        "loaded_model_id: parakeet-tdt-0.6b-v3-multilingual",
        "selected_language: fr",
        "selected_microphone: USB Mic",
        "microphone_permission_state: granted",
        "paste_method: ctrl_v",
        "input_level_state: healthy",
        "recent_errors_count: 7",
        "last_audio_error: n/a",
        "",
        "Recent errors:",
        "- [capture] code_7: failure 7",
        "- [capture] code_6: failure 6",
        "- [capture] code_5: failure 5",
        "- [capture] code_4: failure 4",
        "- [capture] code_3: failure 3",
      ].join("\n"),
    );
  });

  it("report without ticket fields, model id or microphone", () => {
    const report = supportReport(bare, { summary: "", steps: " ", expected: "" });
    expect(report.match(/Not provided/g)).toHaveLength(3);
    expect(report).toContain("\nloaded_model_id: n/a\n");
    expect(report).toContain("\nselected_microphone: n/a\n");
    expect(report).not.toContain("Recent errors:");
  });

  it("mail body", () => {
    expect(mailBody(healthy, { summary: "", steps: "Dictated", expected: "Text" })).toBe(
      [
        "Issue summary: Not provided",
        "",
        "Hello, I need help with Quillora. Here is my support summary:",
        "",
        supportSummary(healthy),
        "",
        "What I was doing when the issue happened:",
        "Dictated",
        "",
        "What I expected instead:",
        "Text",
      ].join("\n"),
    );
  });
});

describe("recent events", () => {
  it("holds the five newest errors, the lifecycle event and the snapshot, newest first", () => {
    const rows = recentEvents(seven, "snap_x");
    expect(rows.map((r) => [r.level, r.message])).toEqual([
      ["ok", "snapshot captured id=snap_x v0.7.25"],
      ["info", "lifecycle.completed — pasted"],
      ["err", "[capture] code_7: failure 7"],
      ["err", "[capture] code_6: failure 6"],
      ["err", "[capture] code_5: failure 5"],
      ["err", "[capture] code_4: failure 4"],
      ["err", "[capture] code_3: failure 3"],
    ]);
    expect(recentEvents({ ...healthy, last_lifecycle_event: { state: "idle", detail: null, timestamp_ms: 1 } }, null).map((r) => r.message)).toEqual([
      "snapshot captured id=— v0.7.25",
      "lifecycle.idle",
    ]);
  });

  it.each([
    ["all", 7],
    ["error", 5],
    ["info", 2],
    ["warn", 0],
  ] as const)("filter %s keeps %i rows", (filter, count) => {
    expect(filterEvents(recentEvents(seven, "s"), filter)).toHaveLength(count);
  });

  it("shows local 24-hour time with milliseconds", () => {
    expect(eventTime(T)).toBe("09:07:09.042");
    expect(eventTime(Date.UTC(2026, 6, 1, 21, 0, 0, 5))).toBe("23:00:00.005");
  });
});

describe("voice feedback", () => {
  const fields = { expected: "Bonjour Anne", actual: "Bonjour âne", notes: "  ", language: " fr ", tags: " a , ,b ,", keepAudio: true };
  it("trims notes, language and tags and drops empty tags", () => {
    expect(feedbackInput(fields)).toEqual({
      expected_text: "Bonjour Anne",
      actual_text: "Bonjour âne",
      notes: null,
      selected_language: "fr",
      tags: ["a", "b"],
      keep_audio_reference: true,
    });
  });

  it.each([
    [fields, false, true],
    [fields, true, false],
    [{ ...fields, actual: "  " }, false, false],
    [{ ...fields, expected: "" }, false, false],
  ])("savable %#", (f, saving, want) => {
    expect(feedbackSavable(f, saving)).toBe(want);
  });
});

describe("rows on this platform", () => {
  it("reads the paths from the application folder", () => {
    expect(appPaths("/home/ann/.local/share/com.quillora.desktop/")).toEqual({
      settings: "/home/ann/.local/share/com.quillora.desktop/settings_store.json",
      models: "/home/ann/.local/share/com.quillora.desktop/models",
    });
  });

  it.each([
    [true, "good"],
    [false, "warning"],
    [null, "warning"],
  ])("the cloud row after a request that reached the service: %s", (reached, tone) => {
    expect(cloudRow(reached).tone).toBe(tone);
  });

  it.each([
    [0, "snapshot"],
    [500, "support"],
    [2000, "lab"],
  ])("anchor at scroll %i", (scroll, want) => {
    expect(activeAnchor([0, 600, 900, 1200, 1500, 1900], scroll)).toBe(want);
  });
});
