// The controls under `root` that assistive technology could not name: no aria-label, no
// labelling element, no wrapping or linked label, no title and no text of their own.
// A placeholder is no name.
export function unnamedControls(root: ParentNode): string[] {
  const controls = root.querySelectorAll<HTMLElement>("button, input:not([type=hidden]), select, textarea, [role=switch], [role=tab], [role=option], [role=menuitem]");
  const nameOf = (el: HTMLElement): string => {
    const aria = el.getAttribute("aria-label")?.trim();
    if (aria) return aria;
    const by = el.getAttribute("aria-labelledby");
    if (by) {
      const text = by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
      if (text) return text;
    }
    if ((el as HTMLInputElement).labels?.length) {
      const text = [...(el as HTMLInputElement).labels!].map((l) => l.textContent ?? "").join(" ").trim();
      if (text) return text;
    }
    if (el.tagName === "BUTTON" || el.getAttribute("role")) {
      const text = (el.textContent ?? "").trim();
      if (text) return text;
    }
    return el.getAttribute("title")?.trim() ?? "";
  };
  return [...controls].filter((el) => nameOf(el) === "").map((el) => el.outerHTML.slice(0, 120));
}
