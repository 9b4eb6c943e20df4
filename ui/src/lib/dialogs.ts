import { invoke } from "./bridge";
import type { InvokeFn } from "./commands";

// The native file dialogs of the main window. Each resolves to the chosen path, or to
// null when the user closed the dialog without choosing; a refusal of the framework
// (another window, a dialog already open) rejects with its text.

export interface DialogFilter {
  name: string;
  extensions: string[]; // without the dot: "wav", "json"
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  // A name or a path to start in.
  defaultPath?: string;
  // One file is chosen at a time.
  multiple?: false;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  // The name offered, or a whole path.
  defaultPath?: string;
}

// One existing file; the framework lets this window read it in this run.
export async function openDialog(options: OpenDialogOptions = {}, call: InvokeFn = invoke): Promise<string | null> {
  const picked = await call("plugin:dialog|open", { options });
  return typeof picked === "string" && picked !== "" ? picked : null;
}

// The path to write to; the framework lets this window write one text file there
// (writeTextFile) and read it back.
export async function saveDialog(options: SaveDialogOptions = {}, call: InvokeFn = invoke): Promise<string | null> {
  const picked = await call("plugin:dialog|save", { options });
  return typeof picked === "string" && picked !== "" ? picked : null;
}
