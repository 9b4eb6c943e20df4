// Turns the backend's description of the page command set and of the events sent to the
// pages (the JSON that quillora_command_types writes) into the pages' typed command
// client and, beside it in pageEvents.ts, their typed event listeners.
//   node scripts/command-client.mjs DESCRIPTION.json OUT.ts           writes OUT.ts and pageEvents.ts
//   node scripts/command-client.mjs DESCRIPTION.json OUT.ts --check   fails if either differs
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const NUMBERS = new Set(["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "usize", "f32", "f64"]);

// The wire key of an argument: lower camel case, a leading underscore dropped.
export function wireKey(name) {
  return name
    .split("_")
    .filter((piece) => piece.length > 0)
    .map((piece, i) => (i === 0 ? piece : piece[0].toUpperCase() + piece.slice(1)))
    .join("");
}

function fail(message) {
  throw new Error(`command description: ${message}`);
}

function isIdentifier(name) {
  return /^[A-Za-z_][A-Za-z0-9_]*$/.test(name);
}

// The TypeScript form of a type description; `names` holds the described types.
export function tsType(type, names) {
  if (typeof type === "string") {
    if (type === "string") return "string";
    if (type === "boolean") return "boolean";
    if (type === "unknown") return "unknown";
    if (NUMBERS.has(type)) return "number";
    fail(`unknown primitive ${JSON.stringify(type)}`);
  }
  if (type === null || typeof type !== "object") fail(`bad type ${JSON.stringify(type)}`);
  if ("named" in type) {
    if (!names.has(type.named)) fail(`reference to undescribed type ${type.named}`);
    return type.named;
  }
  if ("nullable" in type) return `${tsType(type.nullable, names)} | null`;
  if ("oneOf" in type) {
    if (!Array.isArray(type.oneOf) || type.oneOf.length === 0) fail(`bad type ${JSON.stringify(type)}`);
    return type.oneOf.map((t) => tsType(t, names)).join(" | ");
  }
  if ("list" in type) {
    const inner = tsType(type.list, names);
    return /[ |]/.test(inner) ? `(${inner})[]` : `${inner}[]`;
  }
  if ("map" in type) return `Partial<{ [key in string]: ${tsType(type.map.value, names)} }>`;
  if ("tuple" in type) {
    if (type.tuple.length === 0) return "null";
    return `[${type.tuple.map((t) => tsType(t, names)).join(", ")}]`;
  }
  fail(`bad type ${JSON.stringify(type)}`);
}

function docComment(text, indent) {
  if (!text) return "";
  const lines = text.split("\n").map((line) => line.replaceAll("*/", "*\\/"));
  return `${indent}/**\n${lines.map((line) => `${indent} *${line}`).join("\n")}\n${indent} */\n`;
}

function typeDeclaration(type, names) {
  let out = docComment(type.documentation, "");
  if (type.body.record) {
    const fields = type.body.record.map((field) => {
      if (!isIdentifier(field.name)) fail(`bad field name ${field.name}`);
      const optional = field.optional ? "?" : "";
      return `${docComment(field.documentation, "  ")}  ${field.name}${optional}: ${tsType(field.type, names)};`;
    });
    out += `export type ${type.name} = {\n${fields.join("\n")}\n};\n`;
  } else if (type.body.enumeration) {
    const variants = type.body.enumeration.map((v) => {
      const doc = v.documentation ? docComment(v.documentation, "  ") : "";
      return `${doc}  | ${JSON.stringify(v.name)}`;
    });
    out += `export type ${type.name} =\n${variants.join("\n")};\n`;
  } else {
    fail(`type ${type.name} has no body`);
  }
  return out;
}

function method(command, names) {
  if (!isIdentifier(command.name)) fail(`bad command name ${command.name}`);
  const params = command.arguments.map((a) => {
    if (!isIdentifier(a.name)) fail(`bad argument name ${a.name}`);
    return { key: wireKey(a.name), type: tsType(a.type, names) };
  });
  const signature = params.map((p) => `${p.key}: ${p.type}`).join(", ");
  const args = params.length > 0 ? `, { ${params.map((p) => p.key).join(", ")} }` : "";
  let body;
  let result;
  if (!command.result) {
    result = "null";
    body = `callDirect<null>(${JSON.stringify(command.name)}${args || ", {}"}, call)`;
  } else if ("value" in command.result) {
    result = tsType(command.result.value, names);
    body = `callDirect<${result}>(${JSON.stringify(command.name)}${args || ", {}"}, call)`;
  } else {
    const ok = tsType(command.result.ok, names);
    const error = tsType(command.result.error, names);
    result = `Result<${ok}, ${error}>`;
    body = `callWithResult<${ok}, ${error}>(${JSON.stringify(command.name)}${args || ", {}"}, call)`;
  }
  return `${docComment(command.documentation, "  ")}  ${wireKey(command.name)}(${signature}): Promise<${result}> {\n    return ${body};\n  },`;
}

// The listener of one event: "kMicLevel" gives onMicLevel.
export function listenerName(constant) {
  if (!/^k[A-Z][A-Za-z0-9]*$/.test(constant)) fail(`bad event constant ${constant}`);
  return `on${constant.slice(1)}`;
}

function listener(event, names) {
  if (typeof event.name !== "string" || event.name.length === 0) fail(`bad event name ${JSON.stringify(event.name)}`);
  const payload = tsType(event.payload, names);
  return [
    `/** ${JSON.stringify(event.name).replaceAll("*/", "*\\/")} */`,
    `export function ${listenerName(event.constant)}(handler: (payload: ${payload}) => void, listenFn?: ListenFn): () => void {`,
    `  return subscribe<${payload}>(${JSON.stringify(event.name)}, handler, listenFn);`,
    "}",
  ].join("\n");
}

export function generate(description) {
  if (!Array.isArray(description?.commands) || !Array.isArray(description?.types)) fail("no commands or types");
  const names = new Set();
  for (const type of description.types) {
    if (!isIdentifier(type.name) || names.has(type.name)) fail(`bad or repeated type name ${type.name}`);
    names.add(type.name);
  }
  const seen = new Set();
  for (const command of description.commands) {
    if (seen.has(command.name)) fail(`repeated command ${command.name}`);
    seen.add(command.name);
  }
  const parts = [
    "// Generated by scripts/generate-command-client from the backend's description of the",
    "// command set; do not edit. One method per command, in the dispatcher's order.",
    'import { callDirect, callWithResult, type InvokeFn, type Result } from "./commands";',
    'import { invoke } from "./bridge";',
    "",
    ...description.types.map((t) => typeDeclaration(t, names)),
    "// The client over an invoke function (the bridge's by default, a fake in tests).",
    "export function createCommands(call: InvokeFn = invoke) {",
    "  return {",
    ...description.commands.map((c) => method(c, names).replace(/^/gm, "  ")),
    "  };",
    "}",
    "",
    "// The client's type, for code that takes a client (or a fake of one) as a dependency.",
    "export type Commands = ReturnType<typeof createCommands>;",
    "",
    "export const commands = createCommands();",
    "",
  ];
  return parts.join("\n");
}

// The named types a type description refers to.
function namedIn(type, out) {
  if (type === null || typeof type !== "object") return out;
  if ("named" in type) out.add(type.named);
  for (const inner of Object.values(type)) {
    if (Array.isArray(inner)) inner.forEach((t) => namedIn(t, out));
    else namedIn(inner, out);
  }
  return out;
}

// The pages' listeners of the events (lib/pageEvents.ts): one per event, in catalogue
// order. The file imports only types from the client, so a page that listens loads
// nothing of the command client.
export function generateEvents(description) {
  const names = new Set(description.types.map((t) => t.name));
  const events = description.events ?? [];
  if (!Array.isArray(events)) fail("events is not a list");
  const heard = new Set();
  for (const event of events) {
    if (heard.has(event.name) || heard.has(event.constant)) fail(`repeated event ${event.name}`);
    heard.add(event.name);
    heard.add(event.constant);
  }
  const used = new Set();
  for (const event of events) namedIn(event.payload, used);
  const parts = [
    "// Generated by scripts/generate-command-client from the backend's event catalogue; do not",
    "// edit. One listener per event the application sends to the pages: each subscribes at",
    "// once and returns the cleanup (lib/events.ts: subscribe); `useEventListener(onX, handler)`",
    "// is the component form.",
    ...(used.size > 0 ? [`import type {\n${[...used].sort().map((name) => `  ${name},`).join("\n")}\n} from "./bindings";`] : []),
    'import { subscribe, type ListenFn } from "./events";',
    "",
    ...events.map((e) => `${listener(e, names)}\n`),
  ];
  return parts.join("\n");
}

function main(argv) {
  const [input, output, flag] = argv;
  if (!input || !output || (flag !== undefined && flag !== "--check")) {
    console.error("usage: command-client.mjs DESCRIPTION.json OUT.ts [--check]   (the listeners go beside OUT.ts, in pageEvents.ts)");
    return 2;
  }
  const description = JSON.parse(readFileSync(input, "utf8"));
  const files = [
    [output, generate(description)],
    [join(dirname(output), "pageEvents.ts"), generateEvents(description)],
  ];
  if (flag === "--check") {
    let stale = 0;
    for (const [path, text] of files) {
      let current = "";
      try {
        current = readFileSync(path, "utf8");
      } catch {
        // a missing file is out of date
      }
      if (current !== text) {
        console.error(`${path} is out of date: run scripts/generate-command-client`);
        stale += 1;
      }
    }
    return stale > 0 ? 1 : 0;
  }
  for (const [path, text] of files) writeFileSync(path, text);
  return 0;
}

if (import.meta.url === `file://${process.argv[1]}`) process.exitCode = main(process.argv.slice(2));
