// What a person reads on a rendered page, and whether each text is one of a language's table
// texts, for the page tests that look at every screen in both languages.
import en from "../i18n/locales/en";
import fr from "../i18n/locales/fr";

export type Lang = "en" | "fr";

const TABLES: Record<Lang, unknown> = { en, fr };
// Attributes whose value a person reads or hears.
const SPOKEN = ["placeholder", "title", "aria-label", "alt"];

const tidy = (text: string) => text.replace(/\s+/g, " ").trim();
const hasLetter = (text: string) => /\p{L}/u.test(text);

function leaves(table: unknown): string[] {
  if (typeof table === "string") return [table];
  if (typeof table !== "object" || table === null) return [];
  return Object.values(table).flatMap(leaves);
}

// One table text as a pattern: each {{placeholder}} stands for a value.
function pattern(text: string): RegExp {
  const parts = tidy(text).split(/\{\{\s*-?\s*[A-Za-z0-9_]+\s*\}\}/);
  const escaped = parts.map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(`^${escaped.join("(.+?)")}$`, "su");
}

export interface TextMatcher {
  (text: string): boolean;
  // Whether the text is one of the language's table texts (not a fixed text nor data).
  fromTable(text: string): boolean;
}

// Whether a text is the language's: a table text of that language, its values themselves
// the language's, fixed texts or data (`extra`: texts, texts with {{values}}, or patterns
// of generated values), or a text without letters. A table text followed by a value
// without letters ("Captured at 08:07:09.042") is the table text.
export function textMatcher(lang: Lang, extra: readonly (string | RegExp)[]): TextMatcher {
  const texts = leaves(TABLES[lang]);
  const exact = new Set(texts.map(tidy));
  const patterns = texts.filter((t) => /\{\{/.test(t)).map(pattern);
  const given = new Set(extra.filter((t): t is string => typeof t === "string").map(tidy));
  const generated = extra.filter((t): t is RegExp => t instanceof RegExp);
  const givenPatterns = extra.filter((t): t is string => typeof t === "string" && /\{\{/.test(t)).map(pattern);
  const fromTable = (text: string, depth = 0): boolean => {
    const t = tidy(text);
    if (exact.has(t)) return true;
    const labelled = /^(.*\p{L}.*?) ([^\p{L}]+)$/u.exec(t);
    if (labelled && exact.has(labelled[1])) return true;
    return patterns.some((p) => {
      const found = p.exec(t);
      return !!found && found.slice(1).every((value) => valueOk(value, depth + 1));
    });
  };
  const givenText = (value: string, depth: number) =>
    given.has(tidy(value)) ||
    generated.some((r) => r.test(tidy(value))) ||
    givenPatterns.some((p) => {
      const found = p.exec(tidy(value));
      return !!found && found.slice(1).every((v) => valueOk(v, depth + 1));
    });
  const valueOk = (value: string, depth: number): boolean =>
    !hasLetter(value) || (depth < 3 && (givenText(value, depth) || fromTable(value, depth)));
  // A notice read out as its title and its text, one after the other.
  const titled = (text: string) => {
    const t = tidy(text);
    return [...exact, ...given].some((title) => t.startsWith(`${title} `) && valueOk(t.slice(title.length + 1), 1));
  };
  const matcher = ((text: string) => valueOk(text, 0) || titled(text)) as TextMatcher;
  matcher.fromTable = (text: string) => fromTable(text);
  return matcher;
}

function hidden(el: Element | null): boolean {
  for (let at = el; at; at = at.parentElement) {
    if (at.hasAttribute("hidden")) return true;
    const style = (at as HTMLElement).style;
    if (style && (style.display === "none" || style.visibility === "hidden")) return true;
    if (["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT"].includes(at.tagName)) return true;
  }
  return false;
}

const INLINE = new Set(["SPAN", "CODE", "STRONG", "EM", "B", "I", "A", "KBD", "SMALL", "MARK", "SUB", "SUP", "U", "S"]);

// The text of the block a node is part of, when the block holds more than this node: a
// table text split around an element or a value reads whole there.
function blockText(node: Node): string | undefined {
  let block = node.parentElement;
  while (block && INLINE.has(block.tagName) && block.parentElement) block = block.parentElement;
  if (!block) return undefined;
  const whole = tidy(block.textContent ?? "");
  return whole !== tidy(node.textContent ?? "") ? whole : undefined;
}

export interface ShownText {
  text: string;
  // The whole text of the element it is part of, when that element has more than one child:
  // a table text split around an element or a value.
  whole?: string;
}

// Every text with a letter that the screen shows: element text and the spoken attributes.
export function shownTexts(root: Element): ShownText[] {
  const found: ShownText[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    if (hidden(node.parentElement)) continue;
    // A node of several lines (the notices read out, one a line) is read line by line.
    const lines = (node.textContent ?? "").split("\n").map(tidy).filter(hasLetter);
    const whole = lines.length === 1 ? blockText(node) : undefined;
    for (const text of lines) found.push({ text, whole });
  }
  for (const el of root.querySelectorAll(SPOKEN.map((a) => `[${a}]`).join(","))) {
    if (hidden(el)) continue;
    for (const name of SPOKEN) {
      const value = tidy(el.getAttribute(name) ?? "");
      if (hasLetter(value)) found.push({ text: value });
    }
  }
  return found;
}

// A punctuation mark French sets apart with a space, written against the word before it
// ("Profil: Seul"). Times, addresses and ${markers} are not sentences.
export function frenchSpacingFaults(text: string): string[] {
  const plain = text.replace(/[a-z]+:\/\/\S+/gi, "").replace(/\d+:\d+/g, "").replace(/\$\{[^}]*\}/g, "");
  return [...plain.matchAll(/\S[:;!?](?=\s|$)/gu)].map((m) => m[0]);
}

// The French texts of a screen, each node's and each split element's, that set ":", ";",
// "!" or "?" against the word before it. Only texts the French table gives are judged:
// fixed English texts keep their own typography.
export function typographyFaults(root: Element, data: readonly (string | RegExp)[]): string[] {
  const matcher = textMatcher("fr", []);
  const strip = (text: string) => data.reduce<string>((t, d) => (typeof d === "string" ? t.split(d).join(" ") : t), text);
  const faults = new Set<string>();
  const walker = root.ownerDocument.createTreeWalker(root, 4);
  while (walker.nextNode()) {
    const node = walker.currentNode;
    const parent = node.parentElement;
    const text = tidy(node.textContent ?? "");
    if (!hasLetter(text) || hidden(parent) || !matcher.fromTable(text)) continue;
    if (frenchSpacingFaults(strip(text)).length) faults.add(text);
    const whole = blockText(node);
    if (whole && frenchSpacingFaults(strip(whole)).length) faults.add(whole);
  }
  return [...faults];
}
