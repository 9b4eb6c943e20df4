import { describe, expect, it } from "vitest";
import {
  firstFreeKey,
  hintWindow,
  HINT_KEY,
  HINT_WINDOW_MS,
  keyChoices,
  saveSteps,
  selectedKey,
  templateOf,
  visibleActions,
  type ActionRecord,
} from "./actionRules";

const action = (key: number, name = `Action ${key}`, prompt = "Rewrite ${output}"): ActionRecord => ({ key, name, prompt });

describe("template rule", () => {
  it.each<[string, string, string, string]>([
    ["summary in the name", "Weekly summary", "Write it", "account_summary"],
    ["email wins over summary", "Summary email", "Write it", "followup_email"],
    ["no keyword", "Daily note", "Write it", "crm_note"],
    ["prospect wins over email", "Email outreach", "", "prospect_message"],
    ["keyword found in the prompt, any case", "Tidy", "Fix the GRAMMAR please", "cleanup"],
    ["mail inside a word", "Gmail draft", "", "followup_email"],
    ["client-ready", "Notes", "make it client-ready", "account_summary"],
  ])("%s", (_n, name, prompt, id) => {
    expect(templateOf({ name, prompt }).id).toBe(id);
  });

  it("gives only the CRM note a badge", () => {
    expect(templateOf({ name: "x", prompt: "" }).badgeKey).toBe("settings.postProcessing.actions.templates.candidateNote.badge");
    expect(templateOf({ name: "email", prompt: "" }).badgeKey).toBeUndefined();
  });
});

describe("slots", () => {
  it("shows keys 1 to 9 sorted, leaving out the others", () => {
    const list = [action(4), action(0), action(1), action(12), action(2), { key: 2.5, name: "x", prompt: "" }];
    expect(visibleActions(list).map((a) => a.key)).toEqual([1, 2, 4]);
    expect(visibleActions(null)).toEqual([]);
  });

  it.each<[string, number[], number | undefined]>([
    ["a gap", [1, 2, 4], 3],
    ["none used", [], 1],
    ["all used", [1, 2, 3, 4, 5, 6, 7, 8, 9], undefined],
  ])("first free key with %s", (_n, keys, want) => {
    expect(firstFreeKey(keys.map((k) => action(k)))).toBe(want);
  });

  it.each<[string, number[], number | null, number]>([
    ["the wanted key when an action has it", [1, 2, 4], 4, 4],
    ["the first action when the wanted key is empty", [2, 4], 3, 2],
    ["the first action when nothing is wanted", [5, 7], null, 5],
    ["1 with no action", [], 6, 1],
  ])("selection: %s", (_n, keys, wanted, want) => {
    expect(selectedKey(keys.map((k) => action(k)), wanted)).toBe(want);
  });

  it("offers the free keys, the form's key and the previous key", () => {
    const actions = [1, 2, 4, 5, 6, 7, 8, 9].map((k) => action(k));
    expect(keyChoices(actions, { key: 3, name: "", prompt: "", isNew: false, previousKey: 2 })).toEqual([2, 3]);
  });
});

describe("saving an action", () => {
  const fields = { name: " Note ", prompt: " Do it " };
  it.each<[string, Parameters<typeof saveSteps>[0], [string, Record<string, unknown>][]]>([
    [
      "a new action is added",
      { ...fields, key: 3, isNew: true },
      [["add_post_process_action", { key: 3, name: "Note", prompt: "Do it", model: null, providerId: null }]],
    ],
    [
      "an unchanged key is updated",
      { ...fields, key: 2, isNew: false, previousKey: 2 },
      [["update_post_process_action", { key: 2, name: "Note", prompt: "Do it", model: null, providerId: null }]],
    ],
    [
      "a changed key adds at the new key first, then deletes the old one",
      { ...fields, key: 5, isNew: false, previousKey: 2 },
      [
        ["add_post_process_action", { key: 5, name: "Note", prompt: "Do it", model: null, providerId: null }],
        ["delete_post_process_action", { key: 2 }],
      ],
    ],
  ])("%s", (_n, form, want) => {
    expect(saveSteps(form).map((s) => [s.command, s.args])).toEqual(want);
  });
});

describe("hint window", () => {
  const memory = (initial?: string) => {
    const data = new Map<string, string>(initial === undefined ? [] : [[HINT_KEY, initial]]);
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
  };

  it("stores the first display and shows for 48 hours from it", () => {
    const storage = memory();
    expect(hintWindow(storage, 1_000)).toEqual({ show: true, remainingMs: HINT_WINDOW_MS });
    expect(storage.data.get(HINT_KEY)).toBe("1000");
    expect(hintWindow(storage, 1_000 + HINT_WINDOW_MS - 1)).toEqual({ show: true, remainingMs: 1 });
    expect(hintWindow(storage, 1_000 + HINT_WINDOW_MS).show).toBe(false);
    expect(storage.data.get(HINT_KEY)).toBe("1000");
  });

  it.each<[string, string]>([
    ["an unreadable time", "soon"],
    ["an empty time", ""],
  ])("starts again from %s", (_n, stored) => {
    const storage = memory(stored);
    expect(hintWindow(storage, 5_000).show).toBe(true);
    expect(storage.data.get(HINT_KEY)).toBe("5000");
  });

  it("shows without storage rather than failing", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    expect(hintWindow(broken, 0).show).toBe(true);
  });
});
