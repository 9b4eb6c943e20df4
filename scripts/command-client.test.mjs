// Run by CTest (command_client_generator): node --test scripts/command-client.test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { generate, tsType, wireKey } from "./command-client.mjs";

const names = new Set(["HistoryEntry", "Mode"]);

test("type forms", () => {
  const cases = [
    ["usize", "number"],
    [{ nullable: "string" }, "string | null"],
    [{ list: { nullable: "i64" } }, "(number | null)[]"],
    [{ tuple: [{ list: { named: "HistoryEntry" } }, "boolean"] }, "[HistoryEntry[], boolean]"],
    [{ tuple: [] }, "null"],
    [{ map: { key: "string", value: { named: "Mode" } } }, "Partial<{ [key in string]: Mode }>"],
    [{ oneOf: ["string", { named: "Mode" }] }, "string | Mode"],
    [{ list: "unknown" }, "unknown[]"],
  ];
  for (const [type, ts] of cases) assert.equal(tsType(type, names), ts);
  assert.equal(wireKey("_add_to_dict"), "addToDict");
});

test("a description the client cannot be typed from is refused", () => {
  const record = (fieldType) => ({
    commands: [],
    types: [{ name: "A", documentation: "", body: { record: [{ name: "x", documentation: "", type: fieldType, optional: false }] } }],
  });
  assert.throws(() => generate(record({ named: "Missing" })), /undescribed type Missing/);
  assert.throws(() => generate(record("u128")), /unknown primitive/);
  const twice = { commands: [], types: [...record("string").types, ...record("string").types] };
  assert.throws(() => generate(twice), /repeated type name A/);
  const command = { name: "x", arguments: [], documentation: "", asynchronous: false };
  assert.throws(() => generate({ commands: [command, command], types: [] }), /repeated command x/);
  assert.throws(() => generate({ commands: [{ ...command, name: "x-y" }], types: [] }), /bad command name/);
});

test("documentation cannot close the comment it sits in", () => {
  const out = generate({
    commands: [{ name: "run_it", arguments: [], documentation: " ends */ here", asynchronous: false }],
    types: [],
  });
  assert.match(out, / \* ends \*\\\/ here\n/);
  assert.match(out, /runIt\(\): Promise<null>/);
});
