import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../lib/bridge";

export const MENU_WIDTH = 192;
export const MENU_HEIGHT = 4 * 34 + 12;

type Editable = HTMLInputElement | HTMLTextAreaElement;

function editableTarget(el: EventTarget | null): Editable | null {
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && ["text", "search", "email", "url", "tel", "password", ""].includes(el.type)) return el;
  return null;
}

function selectedText(target: Editable | null): string {
  if (target && target.selectionStart !== null && target.selectionEnd !== null)
    return target.value.slice(target.selectionStart, target.selectionEnd);
  return window.getSelection()?.toString() ?? "";
}

// Keeps the menu 8 px inside the window.
export function menuPosition(x: number, y: number, width: number, height: number) {
  return {
    left: Math.max(8, Math.min(x, width - MENU_WIDTH - 8)),
    top: Math.max(8, Math.min(y, height - MENU_HEIGHT - 8)),
  };
}

interface MenuState {
  x: number;
  y: number;
  target: Element | null;
  field: Editable | null;
  selection: string;
}

async function readClipboard(): Promise<string> {
  const text = await invoke<string>("plugin:clipboard|read_text", {});
  return typeof text === "string" ? text : "";
}

function writeClipboard(text: string) {
  return invoke("plugin:clipboard|write_text", { text }).catch(() => navigator.clipboard?.writeText(text));
}

function replaceSelection(field: Editable, text: string) {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

export function ContextMenu() {
  const { t } = useTranslation();
  const [menu, setMenu] = useState<MenuState | null>(null);

  useEffect(() => {
    const open = (e: MouseEvent) => {
      e.preventDefault();
      const field = editableTarget(e.target);
      setMenu({ x: e.clientX, y: e.clientY, target: e.target as Element, field, selection: selectedText(field) });
    };
    const close = () => setMenu(null);
    const key = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("contextmenu", open);
    window.addEventListener("click", close);
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("contextmenu", open);
      window.removeEventListener("click", close);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("keydown", key);
    };
  }, []);

  if (!menu) return null;
  const { field } = menu;
  const writable = !!field && !field.disabled && !field.readOnly;
  const hasSelection = menu.selection.trim() !== "";
  const pos = menuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const run = (fn: () => unknown) => () => {
    setMenu(null);
    void Promise.resolve()
      .then(fn)
      .catch((error) => console.warn("Context menu action failed:", error));
  };

  return (
    <div className="qx-menu" role="menu" style={{ position: "fixed", width: MENU_WIDTH, ...pos }} onClick={(e) => e.stopPropagation()}>
      <button role="menuitem" disabled={!hasSelection} onClick={run(() => writeClipboard(menu.selection))}>
        {t("contextMenu.copy")}
      </button>
      <button
        role="menuitem"
        disabled={!writable || !hasSelection}
        onClick={run(async () => {
          await writeClipboard(menu.selection);
          replaceSelection(field!, "");
        })}
      >
        {t("contextMenu.cut")}
      </button>
      <button role="menuitem" disabled={!writable} onClick={run(async () => replaceSelection(field!, await readClipboard()))}>
        {t("contextMenu.paste")}
      </button>
      <button
        role="menuitem"
        onClick={run(() => {
          if (field) return field.select();
          const selection = window.getSelection();
          const range = document.createRange();
          range.selectNodeContents(menu.target ?? document.body);
          selection?.removeAllRanges();
          selection?.addRange(range);
        })}
      >
        {t("contextMenu.selectAll")}
      </button>
    </div>
  );
}
