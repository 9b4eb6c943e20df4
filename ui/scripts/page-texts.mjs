// Prints the pages' texts as JSON: every text of the English and the French table, the
// fixed texts and the names a screen shows the same in both languages, for the desktop tests that check what a real window shows against them.
// Usage: node page-texts.mjs   (from anywhere; reads ui/src/i18n)
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const i18n = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "i18n");
const loaded = new Map();

// A table module and the modules it imports, compiled one by one; only relative imports
// of other table modules are followed.
function load(file) {
  if (loaded.has(file)) return loaded.get(file);
  const source = readFileSync(file, "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020, esModuleInterop: true },
  });
  const module = { exports: {} };
  loaded.set(file, module.exports);
  const require = (spec) => {
    if (!spec.startsWith(".")) throw new Error(`${file}: imports ${spec}, which is no table module`);
    return load(resolve(dirname(file), spec.endsWith(".ts") ? spec : `${spec}.ts`));
  };
  new Function("exports", "require", "module", outputText)(module.exports, require, module);
  loaded.set(file, module.exports);
  return module.exports;
}

function leaves(table) {
  if (typeof table === "string") return [table];
  if (typeof table !== "object" || table === null) return [];
  return Object.values(table).flatMap(leaves);
}

const texts = {
  en: leaves(load(join(i18n, "locales", "en.ts")).default),
  fr: leaves(load(join(i18n, "locales", "fr.ts")).default),
  fixed: [...load(join(i18n, "fixedTexts.ts")).FIXED_TEXTS],
  same: [...load(join(i18n, "fixedTexts.ts")).SAME_IN_BOTH],
};
process.stdout.write(JSON.stringify(texts));
