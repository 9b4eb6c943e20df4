import { invoke } from "./bridge";
import type { InvokeFn } from "./commands";

// Opens a web or mail address (http, https, mailto) with the desktop's handler.
// Rejects with the framework's text when the address is refused or cannot be opened.
export async function openUrl(url: string, call: InvokeFn = invoke): Promise<void> {
  await call("plugin:opener|open_url", { url });
}

// A mailto: address with the subject and body encoded.
export function mailtoUrl(address: string, subject: string, body: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
