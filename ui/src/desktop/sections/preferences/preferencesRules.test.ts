import { createLocalisation } from "../../../i18n/index";
import { describe, expect, it } from "vitest";
import {
  addCustomWord,
  currentGroupIndex,
  customWordAddable,
  languageLabel,
  localSubtitle,
  LOCAL_MODEL_ID,
  matchingLanguages,
  type EngineView,
} from "./preferencesRules";

const MIB = 1048576;

describe("custom words", () => {
  it.each([
    ["a plain word", [], "Figma", { kind: "add", words: ["Figma"] }],
    ["markup characters removed", ["a"], " <b> ", { kind: "add", words: ["a", "b"] }],
    ["quotes and ampersands removed", [], `Tom's&"x"`, { kind: "add", words: ["Tomsx"] }],
    ["two words", [], "two words", { kind: "refused" }],
    ["51 characters", [], "x".repeat(51), { kind: "refused" }],
    ["50 characters", [], "x".repeat(50), { kind: "add", words: ["x".repeat(50)] }],
    ["only markup", [], "<>", { kind: "refused" }],
    ["an existing word", ["Figma"], "Figma", { kind: "duplicate", word: "Figma" }],
  ])("%s", (_name, list, text, want) => {
    expect(addCustomWord(list, text)).toEqual(want);
  });

  it.each([
    ["", false],
    ["   ", false],
    ["a b", false],
    ["x".repeat(51), false],
    ["  word  ", true],
  ])("the Add button for %j is enabled: %s", (text, want) => {
    expect(customWordAddable(text)).toBe(want);
  });
});

// The rules' words come from the tables; these cases read them in English.
const english = createLocalisation({ bridgePresent: () => false }).t as (key: string, values?: Record<string, unknown>) => string;

describe("spoken language", () => {
  it.each([
    ["fr", "French"],
    ["auto", "Auto"],
    [undefined, "English"],
    ["de", "Auto"],
  ])("%s shows %s", (value, want) => {
    expect(languageLabel(value, english)).toBe(want);
  });

  it.each([
    ["fr", ["French"]],
    ["EN", ["English", "French"]],
    ["fre", ["French"]],
    ["", ["Auto", "English", "French"]],
    ["xyz", []],
  ])("searching %j lists %j", (search, want) => {
    expect(matchingLanguages(search, english).map((l) => l.label)).toEqual(want);
  });
});

describe("engine panel subtitle", () => {
  const base: EngineView = { models: [], currentModel: "", downloading: {}, progress: {} };
  const catalogue = { id: LOCAL_MODEL_ID, name: "Parakeet V3", size_mb: 478 };
  const downloading = (progress: { downloaded: number; total: number; percentage: number }, models = [catalogue]) => ({
    ...base,
    models,
    downloading: { [LOCAL_MODEL_ID]: true as const },
    progress: { [LOCAL_MODEL_ID]: { model_id: LOCAL_MODEL_ID, ...progress } },
  });
  it.each<[string, EngineView, string]>([
    ["nothing installed", base, "Local model not installed yet"],
    ["downloading with a total", downloading({ downloaded: 10.7 * MIB, total: 500 * MIB, percentage: 2 }), "Preparing local model... 10 MB / 500 MB"],
    ["downloading, total from the catalogue", downloading({ downloaded: 3 * MIB, total: 0, percentage: 1 }), "Preparing local model... 3 MB / 478 MB"],
    ["downloading without any total", downloading({ downloaded: 3 * MIB, total: 0, percentage: 41.6 }, []), "Preparing local model... 42%"],
    ["a model of 999 MB", { ...base, currentModel: "m", models: [{ id: "m", name: "Small", size_mb: 999 }] }, "Small - 999 MB"],
    ["a model of 1000 MB", { ...base, currentModel: "m", models: [{ id: "m", name: "Big", size_mb: 1000 }] }, "Big - 1.0 GB"],
    ["a model of 2560 MB", { ...base, currentModel: "m", models: [{ id: "m", name: "Big", size_mb: 2560 }] }, "Big - 2.5 GB"],
    ["a model without a size", { ...base, currentModel: "m", models: [{ id: "m", name: "Plain" }] }, "Plain"],
    ["a model missing from the list", { ...base, currentModel: "gone" }, "Ready"],
  ])("%s", (_name, view, want) => {
    expect(localSubtitle(view, english)).toBe(want);
  });

  // French writes the units and the decimal mark its own way.
  it.each<[EngineView, string]>([
    [{ ...base, currentModel: "m", models: [{ id: "m", name: "Big", size_mb: 2560 }] }, "Big - 2,5 Go"],
    [downloading({ downloaded: 3 * MIB, total: 0, percentage: 1 }), "Préparation du modèle local... 3 Mo / 478 Mo"],
  ])("in French, %j reads %j", async (view, want) => {
    const french = createLocalisation({ bridgePresent: () => false });
    await french.changeAppLanguage("fr");
    expect(localSubtitle(view, french.t as (key: string, values?: Record<string, unknown>) => string)).toBe(want);
  });
});

describe("current group", () => {
  it.each([
    [0, 0],
    [269, 0],
    [270, 1],
    [900, 3],
  ])("at scroll %i the group is %i", (scrollTop, want) => {
    expect(currentGroupIndex([0, 400, 700, 1000, 1400], scrollTop)).toBe(want);
  });
});
