import { describe, expect, it } from "vitest";
import en from "../i18n/locales/en";
import fr from "../i18n/locales/fr";
import { modelFileOf, modelPillText, modelProblemText } from "./modelProblem";
import type { Translator } from "./userFacingError";

// The tables' own texts, filled as i18next fills them.
function translator(table: Record<string, unknown>): Translator {
  return (key, options) => {
    const text = key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], table);
    if (typeof text !== "string") throw new Error(`no text for ${key}`);
    return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(options?.[name] ?? ""));
  };
}

const NNBSP = "\u202f";
const NBSP = "\u00a0";

describe("a model that cannot load, in the page's language", () => {
  it.each([
    ["encoder-model.int8.onnx is not a regular file", "encoder-model.int8.onnx is not a regular file", "encoder-model.int8.onnx n'est pas un fichier ordinaire"],
    ["vocab.txt is a link, not a regular file", "vocab.txt is a link, not a regular file", "vocab.txt est un lien, pas un fichier ordinaire"],
    [
      "Failed to load model parakeet-tdt-0.6b-v3-multilingual: config.json is larger than the 4 MiB it may have (4.5 MiB)",
      "config.json is larger than the 4 MiB it may have (4.5 MiB)",
      `config.json dépasse les 4${NBSP}Mio permis (4,5${NBSP}Mio)`,
    ],
    [
      "vocab.txt is larger than the 4 MiB it may have (4194305 bytes)",
      "vocab.txt is larger than the 4 MiB it may have (4194305 bytes)",
      `vocab.txt dépasse les 4${NBSP}Mio permis (4194305${NBSP}octets)`,
    ],
    // A reason the engine found reading the file is shown in its words.
    ["Failed to load model x: vocab.txt line 2: \"a\" is not a token id", "vocab.txt line 2: \"a\" is not a token id", "vocab.txt line 2: \"a\" is not a token id"],
    ["", "", ""],
  ])("%j", (detail, english, french) => {
    expect(modelProblemText(translator(en), detail)).toBe(english);
    expect(modelProblemText(translator(fr), detail)).toBe(french);
  });

  it.each([
    ["Failed to load model parakeet-tdt-0.6b-v3-multilingual: vocab.txt is larger than the 4 MiB it may have (5 MiB)", "vocab.txt", "Model cannot load: vocab.txt", `Modèle inutilisable${NNBSP}: vocab.txt`],
    ["decoder_joint-model.int8.onnx: a trial step failed: config.json", "decoder_joint-model.int8.onnx", "Model cannot load: decoder_joint-model.int8.onnx", `Modèle inutilisable${NNBSP}: decoder_joint-model.int8.onnx`],
    ["Speech recognition failed: out of memory", "", "The speech model cannot load", "Le modèle vocal ne se charge pas"],
  ])("the pill names the first model file of %j", (message, file, english, french) => {
    expect(modelFileOf(message)).toBe(file);
    expect(modelPillText(translator(en), message)).toBe(english);
    expect(modelPillText(translator(fr), message)).toBe(french);
  });
});
