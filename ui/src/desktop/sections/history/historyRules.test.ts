import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../../lib/bindings";
import { entry } from "./testEntries";
import { createLocalisation } from "../../../i18n";
import fr from "../../../i18n/locales/fr";
import {
  actionBadge,
  confidenceLine,
  clockTime,
  dayGroup,
  displayedText,
  entryTitle,
  exportFileName,
  exportFormat,
  groupEntries,
  isProcessed,
  playerTime,
  waveform,
} from "./historyRules";

// A zone east of UTC without daylight saving time: local midnight is 15:00 UTC the day
// before. Set before the tables below build their dates.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Asia/Tokyo";


const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s);
const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

describe("processed entries and their badge", () => {
  const actions = [
    { key: 2, name: "Email", prompt: "p" },
    { key: 5, name: "CRM note", prompt: "p" },
  ];
  it.each<[string, Partial<HistoryEntry>, boolean, string | undefined]>([
    ["an action's result", { post_processed_text: "Dear Ann,", post_process_action_key: 2 }, true, "Email"],
    ["a prompt's result", { post_processed_text: "Hello, world.", post_process_prompt: "fix it" }, true, "IA"],
    ["a key no action has", { post_processed_text: "Other", post_process_action_key: 9 }, true, "IA"],
    ["a blank prompt and no key", { post_processed_text: "Other", post_process_prompt: "  \n" }, false, undefined],
    ["an empty result", { post_processed_text: "", post_process_action_key: 2 }, false, undefined],
    ["no result", { post_processed_text: null, post_process_action_key: 2 }, false, undefined],
    [
      "a result differing only in spacing before punctuation",
      { transcription_text: "hello , world !", post_processed_text: "  hello,\n world!  ", post_process_action_key: 5 },
      false,
      undefined,
    ],
    ["a result differing in case", { post_processed_text: "Hello world", post_process_action_key: 5 }, true, "CRM note"],
  ])("%s", (_name, patch, processed, badge) => {
    const e = entry(patch);
    expect(isProcessed(e)).toBe(processed);
    expect(actionBadge(e, actions)).toBe(badge);
    expect(displayedText(e)).toBe(processed ? e.post_processed_text : e.transcription_text);
  });
});

describe("day groups", () => {
  it("run in the fixed zone", () => {
    expect(new Date(0).getTimezoneOffset()).toBe(-540);
  });

  const now = local(2026, 3, 10, 0, 5); // five minutes after local midnight
  it.each<[string, Date, string]>([
    ["just after midnight", local(2026, 3, 10, 0, 0, 0), "today"],
    ["just before midnight", local(2026, 3, 9, 23, 59, 59), "yesterday"],
    ["the day before yesterday", local(2026, 3, 8, 12), "week"],
    ["six days before", local(2026, 3, 4, 0, 0), "week"],
    ["seven days before", local(2026, 3, 3, 23, 59), "older"],
  ])("%s", (_name, when, group) => {
    expect(dayGroup(seconds(when), now)).toBe(group);
  });

  it("keeps the loaded order within a group, the groups in their order, and leaves out empty ones", () => {
    const list = [
      entry({ id: 1, timestamp: seconds(local(2026, 3, 1)) }),
      entry({ id: 2, timestamp: seconds(local(2026, 3, 10, 0, 1)) }),
      entry({ id: 3, timestamp: seconds(local(2026, 2, 1)) }),
      entry({ id: 4, timestamp: seconds(local(2026, 3, 10, 0, 3)) }),
    ];
    expect(groupEntries(list, now).map((g) => [g.group, g.entries.map((e) => e.id)])).toEqual([
      ["today", [2, 4]],
      ["older", [1, 3]],
    ]);
  });

  it("shows the local time of day", () => {
    expect(clockTime(seconds(local(2026, 3, 10, 7, 4)))).toBe("07:04");
  });
});

describe("entry title", () => {
  const word = (n: number) => "x".repeat(n);
  it.each<[string, string, string]>([
    ["exactly 80 characters", word(80), word(80)],
    ["81 characters", word(81), word(77) + "..."],
    ["a cut after a space", `${word(76)} ${word(10)}`, word(76) + "..."],
    ["white space normalised first", `  a \n\t b ,${" ".repeat(90)}c `, "a b, c"],
    ["emoji count as one character", "😀".repeat(81), "😀".repeat(77) + "..."],
  ])("%s", (_name, text, want) => {
    expect(entryTitle(text)).toBe(want);
  });
});

// The waveform computed with exact integers: the reference the page's 32-bit arithmetic must equal.
function referenceWaveform(name: string): number[] {
  const wrap = (v: bigint) => BigInt.asIntN(32, v);
  let h = 0n;
  for (let i = 0; i < name.length; i++) h = wrap(31n * h + BigInt(name.charCodeAt(i)));
  const heights: number[] = [];
  for (let i = 0; i < 60; i++) {
    h = wrap(1664525n * h + 1013904223n);
    const p = Number(BigInt.asUintN(32, h)) / 4294967296;
    const value = 0.15 + (0.35 + 0.65 * Math.sin((Math.PI * i) / 60)) * p * 0.85;
    heights.push(Math.max(3, Math.round(value * 26)));
  }
  return heights;
}

describe("waveform", () => {
  it.each(["", "a.wav", "quillora-1700000000123.wav", "récap-été-2026-03-10T08-15-00-very-long-name.wav"])(
    "of %j matches exact 32-bit arithmetic",
    (name) => {
      const bars = waveform(name);
      expect(bars.map((b) => b.height)).toEqual(referenceWaveform(name));
      for (const b of bars) expect(b.height).toBeGreaterThanOrEqual(3);
    },
  );

  it("is the same for the same name and differs for another", () => {
    expect(waveform("same.wav")).toEqual(waveform("same.wav"));
    expect(waveform("same.wav")).not.toEqual(waveform("other.wav"));
  });
});

describe("player time", () => {
  it.each<[number, string]>([
    [0, "00:00"],
    [5.9, "00:05"],
    [65, "01:05"],
    [600, "10:00"],
    [-1, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%s s reads %s", (s, want) => {
    expect(playerTime(s)).toBe(want);
  });
});

describe("export", () => {
  it("names the file after the UTC date, the day before just after local midnight east of UTC", () => {
    expect(exportFileName(local(2026, 3, 10, 0, 30))).toBe("quillora-history-2026-03-09.txt");
    expect(exportFileName(local(2026, 3, 10, 9, 30))).toBe("quillora-history-2026-03-10.txt");
  });

  it.each<[string, string]>([
    ["/home/u/h.csv", "csv"],
    ["/home/u/h.MD", "md"],
    ["/home/u/h.Json", "json"],
    ["/home/u/h.txt", "txt"],
    ["/home/u/h.PDF", "pdf"],
    ["/home/u/no-extension", "txt"],
    ["/home/u/.hidden", "txt"],
    ["/home/u/dir.csv/history", "txt"],
  ])("%s is written as %s", (path, format) => {
    expect(exportFormat(path)).toBe(format);
  });
});

describe("confidence line", () => {
  // The engine as the payload stores it, and the line each language shows for 0.97.
  it.each([
    ["parakeet-v3", "Parakeet confidence: 97%", "Confiance Parakeet : 97%"],
    ["Parakeet-TDT", "Parakeet confidence: 97%", "Confiance Parakeet : 97%"],
    ["whisper-large-v3", "Whisper confidence: 97%", "Confiance Whisper : 97%"],
    ["", "Confidence: 97%", "Confiance : 97%"],
    ["moonshine", "Confidence: 97%", "Confiance : 97%"],
    [null, "Confidence: 97%", "Confiance : 97%"],
  ])("names the engine %j", async (engine, english, french) => {
    const loc = createLocalisation({ loaders: { fr: async () => ({ default: fr }) }, bridgePresent: () => false });
    const line = confidenceLine(engine, 0.97);
    expect(loc.t(line.key, line.values)).toBe(english);
    await loc.changeAppLanguage("fr");
    expect(loc.t(line.key, line.values)).toBe(french);
  });
});
