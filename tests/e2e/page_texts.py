"""The pages' texts, as the language tables and the fixed list hold them, and what a window
of the real program shows of them: which shown texts belong to the other language, and
which French texts set ":", ";", "!" or "?" against the word before it.

The tables are read from the sources by ui/scripts/page-texts.mjs (node, as the build uses).
"""
import json
import os
import re
import shutil
import subprocess

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")

# Every text with a letter a person reads in the current window: element text (a node of
# several lines line by line, each with the text of the block it is part of) and the
# spoken attributes of shown elements.
SHOWN_TEXTS_SCRIPT = r"""
const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
const inline = new Set(["SPAN", "CODE", "STRONG", "EM", "B", "I", "A", "KBD", "SMALL", "MARK", "SUB", "SUP", "U", "S"]);
const tidy = (t) => t.replace(/\s+/g, " ").trim();
const letter = (t) => /\p{L}/u.test(t);
const found = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const node = walker.currentNode, parent = node.parentElement;
  if (!parent || ["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE"].includes(parent.tagName) || !shown(parent)) continue;
  const lines = (node.textContent || "").split("\n").map(tidy).filter(letter);
  let block = parent;
  while (inline.has(block.tagName) && block.parentElement) block = block.parentElement;
  const whole = tidy(block.textContent || "");
  for (const text of lines) found.push([text, lines.length === 1 && whole !== text ? whole : null]);
}
for (const el of document.querySelectorAll("[placeholder], [title], [aria-label], [alt]")) {
  if (!shown(el)) continue;
  for (const name of ["placeholder", "title", "aria-label", "alt"]) {
    const value = tidy(el.getAttribute(name) || "");
    if (letter(value)) found.push([value, null]);
  }
}
return found;
"""

PLACEHOLDER = re.compile(r"\{\{\s*-?\s*\w+\s*\}\}")


def tidy(text):
    return re.sub(r"\s+", " ", text).strip()


class Texts:
    """One set of texts: exact ones, and those with {{values}} as patterns. A pattern made of
    values only ("{{detail}}") says nothing about a language and is left out."""

    def __init__(self, texts):
        self.exact = {tidy(t) for t in texts}
        self.patterns = []
        for t in texts:
            parts = PLACEHOLDER.split(tidy(t))
            if len(parts) > 1 and re.search(r"[^\W\d_]", "".join(parts)):
                self.patterns.append(re.compile("^" + "(.+?)".join(re.escape(p) for p in parts) + "$", re.S))

    def __contains__(self, text):
        t = tidy(text)
        return t in self.exact or any(p.match(t) for p in self.patterns)


def load_texts():
    """{"en": Texts, "fr": Texts, "fixed": Texts, "same": Texts} from the sources."""
    node = shutil.which("node")
    if not node:
        raise RuntimeError("node is needed to read the pages' tables")
    out = subprocess.run([node, os.path.join(UI, "scripts", "page-texts.mjs")], check=True, capture_output=True,
                         text=True, timeout=60).stdout
    tables = json.loads(out)
    return {name: Texts(texts) for name, texts in tables.items()}


def french_spacing_faults(text):
    """The marks set against the word before them ("Profil: Seul"); times, addresses and
    ${markers} are not sentences."""
    plain = re.sub(r"[a-z]+://\S+", "", text, flags=re.I)
    plain = re.sub(r"\d+:\d+", "", plain)
    plain = re.sub(r"\$\{[^}]*\}", "", plain)
    return re.findall(r"\S[:;!?](?=\s|$)", plain)


def judge(shown, language, texts, data=()):
    """What a window in `language` shows wrong: texts of the other language's table that are
    neither its own language's nor fixed nor the user's data (`data`: the names of stored
    things, which keep the words they were given), and (French) table texts without the
    space before their marks."""
    other = "fr" if language == "en" else "en"
    own, foreign, fixed = texts[language], texts[other], texts["fixed"]
    data = {tidy(d) for d in data if isinstance(d, str)}
    wrong_language, spacing = [], []
    for text, whole in shown:
        if text in foreign and text not in own and text not in fixed and tidy(text) not in data:
            wrong_language.append(text)
        if language == "fr" and text in own and text not in fixed:
            for candidate in [text] + ([whole] if whole else []):
                if french_spacing_faults(candidate) and candidate not in spacing:
                    spacing.append(candidate)
    return sorted(set(wrong_language)), spacing


# Values a screen shows the same in every language: a version, a snapshot's id, a file's path.
GENERATED = [re.compile(r"^v?\d+(\.\d+)+$"), re.compile(r"^snap_\d{8}_\d{2}h\d{2}_[0-9a-z]{6}$"), re.compile(r"^/\S+$")]


def identical_lines(english, french, texts, data=()):
    """The lines of one screen shown in English (`english`) and in French (`french`), each a
    list of texts: how many French lines are also English lines, and those of them that are
    none of the names a screen may show the same in both (fixed texts, the names of the
    "same" list, the user's data, generated values)."""
    seen = {tidy(t) for t in english}
    data = {tidy(d) for d in data if isinstance(d, str)}
    identical = [t for t in french if tidy(t) in seen]
    stray = []
    for t in identical:
        if t in texts["fixed"] or t in texts["same"] or tidy(t) in data or any(g.match(tidy(t)) for g in GENERATED):
            continue
        if t not in stray:
            stray.append(t)
    return len(identical), stray
