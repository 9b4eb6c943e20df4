// What the history section needs of the backend and the framework, built on one invoke
// function so that a test can answer all of it from one fake bridge.
import { invoke } from "../../../lib/bridge";
import { createCommands } from "../../../lib/bindings";
import type { InvokeFn } from "../../../lib/commands";
import { openDialog, saveDialog, type OpenDialogOptions, type SaveDialogOptions } from "../../../lib/dialogs";
import { fileObjectUrl, writeTextFile } from "../../../lib/files";
import type { TFunction } from "i18next";
import type { Translator } from "../../../lib/userFacingError";
import type { HistoryCommands } from "./historyPage";

export interface HistoryServices {
  commands: HistoryCommands;
  openFile(options: OpenDialogOptions): Promise<string | null>;
  saveFile(options: SaveDialogOptions): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  // A playable URL of a recording (its bytes in memory); the caller revokes it.
  audioUrl(path: string): Promise<string>;
  writeClipboard(text: string): Promise<unknown>;
}

export function historyServices(call: InvokeFn = invoke): HistoryServices {
  return {
    commands: createCommands(call),
    openFile: (options) => openDialog(options, call),
    saveFile: (options) => saveDialog(options, call),
    writeTextFile: (path, contents) => writeTextFile(path, contents, call),
    audioUrl: (path) => fileObjectUrl(path, "audio/wav", call),
    writeClipboard: (text) => call("plugin:clipboard|write_text", { text }),
  };
}

// The translation function of react-i18next in the form the page's helpers take.
export function asTranslator(t: TFunction): Translator {
  return (key, options) => String(t(key, (options ?? {}) as Record<string, unknown>));
}
