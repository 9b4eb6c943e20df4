import { describe, expect, it } from "vitest";
import { FIXED_TEXTS } from "./fixedTexts";
import { literalTexts } from "../test/literalTexts";

// Every component of the pages.
const components = import.meta.glob<string>(["../**/*.tsx", "!../**/*.test.tsx", "!../test/**"], { query: "?raw", import: "default", eager: true });

describe("literal texts", () => {
  it("finds element text, spoken attributes and translator defaults, nothing else", () => {
    const source = `
      const A = () => (
        <div className="box" data-testid="x" title="Shown title">
          Plain words
          {busy ? "Working" : "Idle"}
          {t("key.only", { defaultValue: "Built in" })}
          <input placeholder="Type here" type="text" aria-label={open ? "Close it" : "Open it"} />
          <span>{"·"}</span>
        </div>
      );`;
    expect(literalTexts("a.tsx", source).sort()).toEqual(["Built in", "Close it", "Idle", "Open it", "Plain words", "Shown title", "Type here", "Working"]);
  });

  it("are only the fixed texts; every other text comes from the translation tables", () => {
    expect(Object.keys(components).length).toBeGreaterThan(20);
    const fixed = new Set(FIXED_TEXTS);
    const stray = Object.entries(components).flatMap(([file, text]) =>
      literalTexts(file, text)
        .filter((s) => !fixed.has(s))
        .map((s) => `${file}: ${s}`),
    );
    expect(stray).toEqual([]);
  });
});
