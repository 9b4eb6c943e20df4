import { invoke } from "./bridge";
import type { InvokeFn } from "./commands";

// File access of the pages, within the framework's file scope: the resource folder,
// the recordings below the application data folder, and what the user picked in a
// dialog in this run. Failures reject with the framework's text.

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The whole file's bytes (they travel base64-encoded over the bridge).
export async function readFile(path: string, call: InvokeFn = invoke): Promise<Uint8Array> {
  const encoded = await call("plugin:fs|read_file", { path });
  if (typeof encoded !== "string") throw new Error("The file could not be read");
  return decodeBase64(encoded);
}

// The whole file as UTF-8 text.
export async function readTextFile(path: string, call: InvokeFn = invoke): Promise<string> {
  const text = await call("plugin:fs|read_text_file", { path });
  if (typeof text !== "string") throw new Error("The file could not be read");
  return text;
}

// Writes `contents` to a path that a save dialog has just returned to this window, once
// per answer of the dialog. Any other path is refused.
export async function writeTextFile(path: string, contents: string, call: InvokeFn = invoke): Promise<void> {
  await call("plugin:fs|write_text_file", { path, contents });
}

// A URL the page can play or show: the file's bytes in memory with their media type.
// The caller revokes it (URL.revokeObjectURL) when done.
export async function fileObjectUrl(path: string, type: string, call: InvokeFn = invoke): Promise<string> {
  const bytes = await readFile(path, call);
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}
