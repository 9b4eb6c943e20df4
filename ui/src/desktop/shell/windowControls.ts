import { invoke } from "../../lib/bridge";

// The main window's own operations, offered by the framework to the "main" page.
export type WindowOp = "minimize" | "toggle_maximize" | "close" | "start_dragging";

export function windowOp(op: WindowOp): Promise<unknown> {
  return invoke(`plugin:window|${op}`, { label: "main" }).catch((error) => {
    console.warn(`Window operation ${op} failed:`, error);
  });
}

// Opens an address with the desktop's opener; false when it could not be opened.
export async function openExternal(url: string): Promise<boolean> {
  try {
    await invoke("plugin:opener|open_url", { url });
    return true;
  } catch {
    return false;
  }
}
