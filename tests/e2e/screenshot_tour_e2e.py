#!/usr/bin/python3
"""A screenshot tour of every screen, in English and then in French, on a program without
an account service (the first screens are onboarding's, where a portal would otherwise be):
onboarding's steps, each section of the shell, the recording pill and the agent panel.
Each screen shows no text of the other language's table (one that is neither its own
language's nor fixed), and in French sets a space before ":", ";", "!" and "?".

Each screen is checked from its DOM: no translation key shown instead of a text, no drop-down
without a readable value, no select, checkbox, radio or slider in the web view's native look
(its computed `appearance`), no control without a name for assistive technology. Each screen
also passes an accessibility audit (axe-core, from the pages' npm packages, run in the web
view, where colour contrast can be judged): no critical, serious or moderate finding. Each
onboarding step has taken the focus to its heading, and so has the home after "Enter
Quillora". Each screen shown in both languages shows no line the same in English and in French
but names (the fixed texts, the names of the "same" list, the user's data, versions); the
table of lines and identical lines per screen is printed at the end. Each picture
is taken once the start-up splash is gone and two frames were drawn, and must not be the
splash: the splash is pictured at the first start and every picture is compared with it.
The pictures go to <artifact folder>/<language>/NN-name.png. The second start, left in French
by the tour, serves its page in French with the splash's French words.
Runs under dbus-run-session with a keyring, a sound server, a virtual display with openbox
and WebKitWebDriver of its own.
Usage: screenshot_tour_e2e.py <program> <artifact folder>
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import (Checks, ProgramDriver, free_port, print_log_tail, program_environment, start_display, start_driver,
                         start_keyring, start_sound_server, stop_all, wait_for)
from page_texts import SHOWN_TEXTS_SCRIPT, UI, identical_lines, judge, load_texts

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
SECTIONS = [("dictee", "DictationSettings"), ("postprocessing", "PostProcessingSettings"),
            ("history", "HistorySettings"), ("settings", "PreferencesSettings"), ("debug", "DiagnosticsSettings")]
ONBOARDING = [("setup", ["[data-testid=setup-solo]"]), ("permissions", []), ("shortcut", []), ("install", []),
              ("ready", [])]
check = Checks()
TEXTS = load_texts()  # the language tables and the fixed texts, from the sources
# The network text of each table, which an unreachable account service reads as.
NETWORK_TEXT = {"en": "Cannot connect. Check your internet access, then try again.",
                "fr": "Connexion impossible. Vérifiez internet, puis réessayez."}

# What a screen must not show, read from its DOM: a translation key where a text belongs,
# a drop-down without a readable value, a control without a name.
PROBLEMS_SCRIPT = r"""
const groups = "settings|onboarding|modelSelector|auth|common|appContext|dictionary|errors|footer|overlay|shell|" +
  "sidebar|tray|a11y|warnings|accessibility|contextMenu|commandMode|whisperMode|error|appLanguage|bootstrap|" +
  "transcription|languageToggle|tooltips|hints";
const key = new RegExp("^(" + groups + ")(\\.[A-Za-z0-9_]+)+$");
const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
const problems = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const text = walker.currentNode.textContent.trim();
  if (text && key.test(text) && shown(walker.currentNode.parentElement)) problems.push("key shown: " + text);
}
for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]"))
  for (const name of ["placeholder", "title", "aria-label"]) {
    const value = (el.getAttribute(name) || "").trim();
    if (key.test(value)) problems.push(`key in ${name}: ${value}`);
  }
const luminance = (css) => {
  const [r, g, b] = (css.match(/[\d.]+/g) || [0, 0, 0]).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};
for (const s of document.querySelectorAll("select")) {
  if (!shown(s)) continue;
  const option = s.options[s.selectedIndex];
  if (!option || !option.text.trim()) problems.push("empty value: " + (s.dataset.testid || s.outerHTML.slice(0, 80)));
  const style = getComputedStyle(s);
  if (Math.abs(luminance(style.color) - luminance(style.backgroundColor)) < 0.4)
    problems.push(`unreadable value: ${s.dataset.testid || "select"} (${style.color} on ${style.backgroundColor})`);
}
// Every select, checkbox, radio and slider is drawn by the page, never in the native look.
for (const el of document.querySelectorAll("select, input[type=checkbox], input[type=radio], input[type=range]")) {
  if (!shown(el)) continue;
  const style = getComputedStyle(el);
  const look = style.getPropertyValue("appearance") || style.getPropertyValue("-webkit-appearance") || "auto";
  if (look !== "none") problems.push(`native look (${look}): ` + (el.dataset.testid || el.outerHTML.slice(0, 80)));
}
const nameOf = (el) => {
  const aria = (el.getAttribute("aria-label") || "").trim();
  if (aria) return aria;
  const by = el.getAttribute("aria-labelledby");
  if (by) {
    const text = by.split(/\s+/).map((id) => document.getElementById(id)?.textContent || "").join(" ").trim();
    if (text) return text;
  }
  if (el.labels && el.labels.length) {
    const text = [...el.labels].map((l) => l.textContent || "").join(" ").trim();
    if (text) return text;
  }
  if (el.tagName === "BUTTON" || el.getAttribute("role")) {
    const text = (el.textContent || "").trim();
    if (text) return text;
  }
  return (el.getAttribute("title") || "").trim();
};
for (const el of document.querySelectorAll(
    "button, input:not([type=hidden]), select, textarea, [role=switch], [role=tab], [role=option], [role=menuitem]"))
  if (shown(el) && !nameOf(el)) problems.push("no name: " + el.outerHTML.slice(0, 100));
return problems;
"""


# The audit: axe-core's script, put into the page once, then run over the whole document.
AXE_SOURCE = os.path.join(UI, "node_modules", "axe-core", "axe.min.js")
AUDIT_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const blocking = ["critical", "serious", "moderate"];
axe.run(document, { resultTypes: ["violations"] })
  .then((r) => done(r.violations.filter((v) => blocking.includes(v.impact)).map((v) =>
    `${v.id} (${v.impact}): ` + v.nodes.slice(0, 6).map((n) => n.target.join(" ") +
      (v.id === "color-contrast" && n.any[0] ? ` ${n.any[0].data?.fgColor} on ${n.any[0].data?.bgColor}` : "")).join(", "))))
  .catch((e) => done(["the audit failed: " + e]));
"""


def png_pixels(path):
    """Width, height and the rows of 8-bit RGB or RGBA pixels of a non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width, height, channels = 8, b"", 0, 0, 4
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                return None
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                corner = previous[i - channels] if i >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def looks_alike(a, b):
    """Whether two decoded pictures show the same screen: fewer than 0.3 % of the pixels
    sampled every 4 px differ visibly. The screens of these dark pages differ from the splash in
    0.7 to 4 % of them; the splash's own pulse changes none visibly."""
    if not a or not b or a[:2] != b[:2]:
        return False
    (width, height, ca, rows_a), (_, _, cb, rows_b) = a, b
    sampled = differing = 0
    for y in range(0, height, 4):
        row_a, row_b = rows_a[y], rows_b[y]
        for x in range(0, width, 4):
            sampled += 1
            if max(abs(row_a[x * ca + c] - row_b[x * cb + c]) for c in range(3)) > 24:
                differing += 1
    return sampled > 0 and differing / sampled < 0.003


class Tour:
    def __init__(self, driver):
        self.driver, self.wd = driver, driver.wd
        self.language, self.number = "en", 0
        self.splash = None  # the start-up splash as pictured at the first start
        self.lines = {"en": {}, "fr": {}}  # each screen's shown lines, by language and name
        self.data = set()  # the names of the user's things the screens showed
        self.texts = TEXTS
        with open(AXE_SOURCE, encoding="utf-8") as f:
            self.axe = f.read()

    def audit(self):
        """The page's blocking accessibility findings, axe-core put into the page first."""
        if not self.wd.script("return typeof window.axe === 'object'"):
            self.wd.script(self.axe + "\nreturn typeof window.axe;")
        return self.wd.script_async(AUDIT_SCRIPT)

    def picture_splash(self):
        """The start-up splash as this page draws it: the served page's splash markup put
        back over the screen for one picture (its styles stay in the page's head)."""
        shown = self.wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(location.href).then((r) => r.text()).then((html) => {"
            "  const splash = new DOMParser().parseFromString(html, 'text/html').getElementById('startup-splash');"
            "  if (!splash) return done(false);"
            "  splash.id = 'tour-splash';"
            "  document.body.appendChild(document.importNode(splash, true));"
            "  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
            "}).catch(() => done(false));")
        if not shown:
            return
        artifacts = self.driver.artifacts
        self.driver.artifacts = ARTIFACTS
        try:
            self.driver.capture("splash")
            time.sleep(0.9)  # another phase of the splash's pulse
            self.driver.capture("splash-again")
        finally:
            self.driver.artifacts = artifacts
            self.wd.script("document.getElementById('tour-splash')?.remove(); return true;")
        self.splash = png_pixels(os.path.join(ARTIFACTS, "splash.png"))
        # The comparison knows the splash when it sees it again.
        check("a second picture of the splash is recognised as the splash",
              looks_alike(png_pixels(os.path.join(ARTIFACTS, "splash-again.png")), self.splash))

    def served_splash(self):
        """The language the page is served in and the splash's words its style shows before
        any script runs: the served page's splash markup put into the page for a moment."""
        return self.wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(location.href).then((r) => r.text()).then((html) => {"
            "  const page = new DOMParser().parseFromString(html, 'text/html');"
            "  const splash = page.getElementById('startup-splash');"
            "  if (!splash) return done(null);"
            "  const root = document.documentElement, lang = root.getAttribute('lang');"
            "  root.setAttribute('lang', page.documentElement.getAttribute('lang'));"
            "  const shown = document.body.appendChild(document.importNode(splash, true));"
            "  const words = shown.querySelector('#startup-splash-message').innerText.trim();"
            "  shown.remove();"
            "  root.setAttribute('lang', lang);"
            "  done([page.documentElement.getAttribute('lang'), words]);"
            "}).catch(() => done(null));")

    def folder(self):
        path = os.path.join(ARTIFACTS, self.language)
        os.makedirs(path, exist_ok=True)
        return path

    def stored_actions(self):
        """The post-processing actions as stored: their names are the user's, in the words
        they were given."""
        answer = self.driver.page_call("get_app_settings") or {}
        actions = ((answer.get("value") if answer.get("ok") else None) or {}).get("post_process_actions")
        return [a for a in actions if isinstance(a, dict)] if isinstance(actions, list) else []

    def screen(self, name):
        """The current window's screenshot and its DOM check."""
        self.number += 1
        picture = f"{self.number:02d}-{name}"
        gone = self.driver.splash_gone()
        artifacts = self.driver.artifacts
        self.driver.artifacts = self.folder()
        try:
            self.driver.capture(picture)
        finally:
            self.driver.artifacts = artifacts
        gone = gone and self.driver.splash_gone()
        check(f"[{self.language}] {picture} is taken with the start-up splash gone", gone)
        path = os.path.join(self.folder(), picture + ".png")
        if self.splash:
            check(f"[{self.language}] {picture} is not the start-up splash", not looks_alike(png_pixels(path), self.splash))
        problems = self.wd.script(PROBLEMS_SCRIPT) or []
        check(f"[{self.language}] {picture} shows texts, readable values and named controls", not problems,
              json.dumps(problems, ensure_ascii=False))
        findings = self.audit()
        check(f"[{self.language}] {picture} passes the accessibility audit", findings == [],
              json.dumps(findings, ensure_ascii=False))
        # Every text we wrote is the language's own, with its typography.
        names = [a.get(field) for a in self.stored_actions() for field in ("name", "description", "prompt")]
        shown = self.wd.script(SHOWN_TEXTS_SCRIPT) or []
        self.lines[self.language][name] = [text for text, _whole in shown]
        self.data.update(n for n in names + self.device_names() if isinstance(n, str))
        # What the user or a backend wrote (stored names, devices, an answer) keeps its words.
        wrong_language, spacing = judge(shown, self.language, self.texts, self.data)
        check(f"[{self.language}] {picture} shows no text of the other language", not wrong_language,
              json.dumps(wrong_language, ensure_ascii=False))
        if self.language == "fr":
            check(f"[fr] {picture} sets a space before its colons, semicolons and marks", not spacing,
                  json.dumps(spacing, ensure_ascii=False))

    def onboarding(self):
        step = self.driver.onboarding_step
        for name, choices in ONBOARDING:
            if not check(f"[{self.language}] onboarding shows the {name} step",
                         wait_for(lambda: step() == name, 30, step=0.25), repr(step())):
                return False
            # The step shown, the first included, takes the focus to its heading: the next Tab
            # goes on from it rather than through the title bar.
            check(f"[{self.language}] the {name} step has the focus on its heading", wait_for(
                lambda: self.wd.script("const h = document.querySelector('[data-testid=onboarding] h1');"
                                       "return !!h && document.activeElement === h && h.tabIndex === -1"), 10,
                step=0.1), repr(self.wd.script("return document.activeElement?.outerHTML.slice(0, 80)")))
            for choice in choices:
                self.wd.click(choice)
            if name == "install":
                wait_for(lambda: self.wd.script("return !!document.querySelector('[data-testid=install-skip]')"), 60,
                         step=0.25)
            self.screen(f"onboarding-{name}")
            forward = {"install": "[data-testid=install-skip]", "ready": "[data-testid=onboarding-finish]"}.get(name)
            if forward:
                self.wd.click(forward)
            elif not check(f"[{self.language}] the {name} step leads on", self.wd.script(
                    "const b = [...document.querySelectorAll('[data-testid=onboarding] .qo-actions-main button')]"
                    "  .filter((e) => !e.disabled).pop(); if (b) b.click(); return !!b;")):
                return False
        if not check(f"[{self.language}] finishing onboarding shows the shell",
                     wait_for(lambda: self.driver.screen() == "shell", 60, step=0.25), repr(self.driver.screen())):
            return False
        check(f"[{self.language}] the home has the focus on its heading after Enter Quillora", wait_for(
            lambda: self.wd.script("const h = document.querySelector('main h1');"
                                   "return !!h && document.activeElement === h && h.tabIndex === -1"), 20, step=0.1),
            repr(self.wd.script("return document.activeElement?.outerHTML.slice(0, 80)")))
        return True

    def device_names(self):
        """The names of the microphones and models the program offers: the user's things."""
        names = []
        for command, fields in [("get_available_microphones", ("name",)), ("get_available_models", ("name", "id"))]:
            answer = self.driver.page_call(command) or {}
            items = answer.get("value") if answer.get("ok") else None
            for item in items if isinstance(items, list) else []:
                names += [item.get(f) for f in fields if isinstance(item, dict)]
        return names

    def identical_lines_table(self):
        """Each screen pictured in both languages: its lines and the lines the same in both."""
        print("screen | lines en | lines fr | identical lines | identical outside the names", flush=True)
        for name, english in self.lines["en"].items():
            french = self.lines["fr"].get(name)
            if french is None:
                continue
            count, stray = identical_lines(english, french, self.texts, self.data)
            print(f"{name} | {len(english)} | {len(french)} | {count} | {len(stray)}", flush=True)
            check(f"{name} shows no line the same in English and French but names", not stray,
                  json.dumps(stray, ensure_ascii=False))

    def sections(self):
        for section, page in SECTIONS:
            self.wd.script("window.dispatchEvent(new CustomEvent('quillora:navigate-settings', {detail: arguments[0]}))",
                           section)
            shown = wait_for(lambda: self.wd.script("return !!document.querySelector(arguments[0])",
                                                    f"[data-testid=section-{page}]"), 30, step=0.25)
            if check(f"[{self.language}] the {section} section shows", shown):
                time.sleep(0.5)  # the section's first answers from the backend
                self.screen(f"section-{section}")
        # The settings section's closed parts, opened.
        self.wd.script("window.dispatchEvent(new CustomEvent('quillora:navigate-settings', {detail: 'settings'}))")
        if wait_for(lambda: self.wd.script("return !!document.querySelector('[data-testid=local-engine-toggle]')"), 20,
                    step=0.25):
            self.wd.click("[data-testid=local-engine-toggle]")
            self.wd.click("[data-testid=language-picker]")
            time.sleep(0.3)
            self.screen("section-settings-opened")
            self.wd.click("[data-testid=language-picker]")

    def pill(self, env):
        main = self.wd.s("GET", "/window")
        overlay = wait_for(lambda: self.driver.window_showing("[data-testid=recording-overlay]"), 30, step=0.5)
        if not check(f"[{self.language}] the recording pill's window exists", overlay is not None):
            return
        subprocess.run(["xdotool", "keydown", "ctrl+space"], env=env, check=True)
        try:
            time.sleep(1.0)
        finally:
            subprocess.run(["xdotool", "keyup", "ctrl+space"], env=env, check=True)
        self.wd.s("POST", "/window", {"handle": overlay})
        try:
            shown = wait_for(lambda: (self.driver.pill() or {}).get("visible") == "true", 30, step=0.2)
            if check(f"[{self.language}] the pill shows", shown, repr(self.driver.pill())):
                self.screen("pill")
        finally:
            self.wd.s("POST", "/window", {"handle": main})
        # The main window's notice of the same dictation, in the page's language: never the
        # program's own English words inside a French text.
        toast = wait_for(lambda: self.wd.script(
            "return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.textContent).join(' | ')"), 15,
            step=0.25)
        if check(f"[{self.language}] the main window tells why the dictation did not start", bool(toast)):
            self.screen("main-window-notice")
            if self.language == "fr":
                check("[fr] the notice holds none of the program's English sentence", "No speech model" not in toast,
                      toast)
        # The pill's error stays a while; the shell's toasts go with it.
        time.sleep(1.0)

    def agent_panel(self):
        """The agent panel's page in the main window, answering a question as the backend would."""
        main_page = self.wd.script("return location.href")
        self.wd.script("location.href = new URL('/src/agent/index.html', location.href).href")
        if not check(f"[{self.language}] the agent panel's page loads",
                     wait_for(lambda: self.driver.js("return !!document.querySelector('[data-testid=agent-panel]')"),
                              30, step=0.25)):
            return
        answer = {"question": "What is on my calendar?",
                  "response": "Two calls this afternoon: Brightwave at 14:00 and Nordlys at 16:30.", "error": None}
        self.wd.script("window.__QUILLORA_EVENTS__.deliver(JSON.stringify({event: 'agent-response', payload: arguments[0]}))",
                       answer)
        wait_for(lambda: "Brightwave" in (self.driver.js("return document.body.textContent") or ""), 10, step=0.2)
        # The panel follows the language setting as the other pages do.
        check(f"[{self.language}] the agent panel is in the page's language",
              wait_for(lambda: self.driver.js("return document.documentElement.lang") == self.language, 20, step=0.2))
        self.data.update([answer["question"], answer["response"]])
        self.screen("agent-panel")
        self.wd.script("location.href = arguments[0]", main_page)
        check(f"[{self.language}] the main page comes back",
              wait_for(lambda: self.driver.screen() == "shell", 60, step=0.25), repr(self.driver.screen()))

    def to_french(self):
        """French through the settings section's drop-down, then onboarding once more in French."""
        self.wd.script("window.dispatchEvent(new CustomEvent('quillora:navigate-settings', {detail: 'settings'}))")
        wait_for(lambda: self.wd.script("return !!document.querySelector('[data-testid=app-language]')"), 20, step=0.25)
        self.wd.script("const s = document.querySelector('[data-testid=app-language]');"
                       "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
                       "set.call(s, 'fr'); s.dispatchEvent(new Event('change', {bubbles: true}));")
        check("the page turns French", wait_for(lambda: self.driver.js("return document.documentElement.lang") == "fr",
                                                20, step=0.25))
        stored = wait_for(lambda: (self.driver.page_call("get_app_settings").get("value") or {}).get("app_language")
                          == "fr", 20, step=0.25)
        check("French is stored", stored)
        self.language, self.number = "fr", 0
        # Onboarding's completion is remembered by the page: forgetting it brings onboarding back.
        self.wd.script("for (const k of Object.keys(localStorage)) if (k.startsWith('qx.firstRunCompleted')) "
                       "localStorage.removeItem(k); location.reload();")
        check("[fr] onboarding comes back", wait_for(lambda: self.driver.screen() == "onboarding", 60, step=0.25),
              repr(self.driver.screen()))
        check("[fr] the page starts in French", wait_for(lambda: self.driver.js("return document.documentElement.lang")
                                                         == "fr", 20, step=0.25))


def portal(tour, env):
    """The sign-in portal of a program whose account service cannot be reached, in French and
    then in English: the mode switch, the password field's toggle, and the network text
    after a sign-in attempt."""
    driver, wd = tour.driver, tour.wd
    driver.launch()
    if not check("a program with an account service opens on the portal",
                 wait_for(lambda: driver.screen() == "portal", 60, step=0.25), repr(driver.screen())):
        return
    # The tour left the program in French: this start's page is served in French, and its
    # splash reads the French words of the start-up table from the first paint.
    served = tour.served_splash() or [None, None]
    check("[fr] a French start serves its page in French", served[0] == "fr", repr(served))
    check("[fr] a French start's splash reads French", isinstance(served[1], str) and served[1] in TEXTS["fr"]
          and served[1] not in TEXTS["en"],
          repr(served))
    for language in ["fr", "en"]:
        tour.language, tour.number = language, -1  # 00: before onboarding's pictures
        if driver.js("return document.documentElement.lang") != language:
            driver.page_call("change_app_language_setting", {"language": language})
            # The page switches its language at once: only the reloaded document, which
            # has no mark, tells that the reload is done.
            wd.script("window.tourReloading = true; location.reload()")
            check(f"[{language}] the portal comes back in its language",
                  wait_for(lambda: driver.js("return !window.tourReloading && !!document.querySelector("
                                             "'input[name=email]')") and driver.screen() == "portal"
                           and driver.js("return document.documentElement.lang") == language, 30, step=0.25))
        wd.type_into("input[name=email]", "ann@example.com")
        wd.type_into("input[name=password]", "secret-words")
        wd.click("[data-testid=portal-submit]")
        said = wait_for(lambda: driver.js("return document.querySelector('[data-testid=portal-message]')?.textContent"),
                        30, step=0.25)
        network = NETWORK_TEXT[language]
        check(f"[{language}] an unreachable account service reads as the network text", said == network, repr(said))
        tour.screen("portal")
    driver.quit_program()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    processes = []
    home = tempfile.mkdtemp(prefix="quillora-tour-e2e-")
    env = program_environment(home, 0)
    env.pop("QUILLORA_TEST_ACCOUNT_SERVICE", None)
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    log = os.path.join(env["XDG_DATA_HOME"], "com.quillora.desktop", "logs", "quillora.log")
    started = time.monotonic()
    try:
        start_keyring(env, processes)
        start_sound_server(env, home, ARTIFACTS, processes)
        env["DISPLAY"] = start_display(processes, env)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append((wm, False))
        wd = start_driver(env, ARTIFACTS, processes)
        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        tour = Tour(driver)
        driver.launch()
        if check("the program opens on onboarding", wait_for(lambda: driver.screen() == "onboarding", 60, step=0.25),
                 repr(driver.screen())):
            tour.picture_splash()
            check("the start-up splash is pictured to compare the tour's pictures with", tour.splash is not None)
            for language in ["en", "fr"]:
                if language == "fr":
                    tour.to_french()
                if not tour.onboarding():
                    break
                tour.sections()
                tour.pill(env)
                tour.agent_panel()
            tour.identical_lines_table()
        driver.quit_program()
        # The same home, now with an account service that nobody answers for.
        env["QUILLORA_TEST_ACCOUNT_SERVICE"] = f"http://127.0.0.1:{free_port()}"
        portal_wd = start_driver(env, ARTIFACTS, processes)
        portal(Tour(ProgramDriver(portal_wd, env, PROGRAM, ARTIFACTS)), env)
    except Exception as error:
        check("the tour runs to its end", False, repr(error))
    finally:
        stop_all(processes)
    print(f"the tour took {time.monotonic() - started:.0f} s", flush=True)
    if check.failures:
        print_log_tail(log)
    return check.verdict("screenshot tour")


if __name__ == "__main__":
    sys.exit(main())
