#!/usr/bin/python3
"""The history section end to end: the real program on a seeded history.

Runs under dbus-run-session, in a temporary HOME with a keyring, a sound server, a
virtual display and WebKitWebDriver of its own, signed in against the fake account
service. Before the first start the test writes history.db (five entries, one of them
holding markup, one with a WAV recording) into the application's data folder. Then:
  1. the section lists the entries, the markup as plain text; pinning reaches the
     database; a deletion waits out the undo window and then reaches it; the recording
     plays with its duration known;
  2. after a restart in French, the section shows French texts; "Export my data"
     opens the native save dialog, the test types a path there with XTest, and the file
     written equals what `export_history_entries` answers for its format;
  3. "Transcribe File" given a named pipe and a file the import does not read, through
     the native open dialog: the page tells each refusal in its own French sentence,
     naming the file by its name.
A screenshot of the section in each language goes to the artifact folder.
Usage: history_e2e.py <program> <artifact folder>
"""
import os
import sqlite3
import stat
import struct
import subprocess
import sys
import tempfile
import time
import math
import wave

sys.dont_write_bytecode = True  # nothing written into the source tree
from account_service import EMAIL, PASSWORD, AccountService
from e2e_support import Checks, ProgramDriver, end_run, free_port, program_environment, start_desktop, wait_for

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
APP_ID = "com.quillora.desktop"
MARKUP = 'Call with Ann: <b>budget</b> & <img src=x onerror="document.title=\'owned\'"> next steps'
RECORDING = "e2e-tone.wav"
RECORDING_SECONDS = 2
check = Checks()




def write_tone(path):
    rate = 16000
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(rate * RECORDING_SECONDS)))


def seed_history(data_dir):
    """The history database as the program keeps it (schema version 6) and one recording."""
    os.makedirs(os.path.join(data_dir, "recordings"), exist_ok=True)
    write_tone(os.path.join(data_dir, "recordings", RECORDING))
    # The run takes well under two minutes: one that would cross midnight waits for it, so
    # the page groups the entries by the day they were seeded on.
    clock = time.localtime()
    to_midnight = 86400 - (clock.tm_hour * 3600 + clock.tm_min * 60 + clock.tm_sec)
    if to_midnight < 120:
        time.sleep(to_midnight + 1)
    now = int(time.time())
    # The three newest entries belong to today's group even in the first minutes after
    # midnight (a timestamp after now still reads as today).
    midnight = int(time.mktime(time.localtime(now)[:3] + (0, 0, 0, 0, 0, -1)))
    today = [max(now - minutes * 60, midnight + 4 - n) for n, minutes in enumerate((10, 20, 30), start=1)]
    db = sqlite3.connect(os.path.join(data_dir, "history.db"))
    db.executescript("""
        CREATE TABLE transcription_history (
            id INTEGER PRIMARY KEY AUTOINCREMENT, file_name TEXT NOT NULL, timestamp INTEGER NOT NULL,
            saved BOOLEAN NOT NULL DEFAULT 0, title TEXT NOT NULL, transcription_text TEXT NOT NULL,
            post_processed_text TEXT, post_process_prompt TEXT, post_process_action_key INTEGER,
            model_name TEXT, confidence_payload_json TEXT);
        PRAGMA user_version = 6;
    """)
    rows = [
        (1, "", today[0], MARKUP, None, None),
        (2, RECORDING, today[1], "Recap with the tone recording", None, None),
        (3, "", today[2], "Entry to delete after the undo window", None, None),
        (4, "", now - 3 * 86400, "An older note to pin", None, None),
        (5, "", now - 40 * 86400, "draft of the account summary", "Account summary, formatted for the CRM.", 1),
    ]
    for rid, name, ts, text, processed, key in rows:
        db.execute("INSERT INTO transcription_history (id, file_name, timestamp, saved, title, transcription_text,"
                   " post_processed_text, post_process_action_key) VALUES (?, ?, ?, 0, ?, ?, ?, ?)",
                   (rid, name, ts, text[:40], text, processed, key))
    db.commit()
    db.close()


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    home = tempfile.mkdtemp(prefix="quillora-history-e2e-")
    exports = os.path.join(home, "exports")
    os.makedirs(exports)
    port = free_port()
    env = program_environment(home, port, {"GTK_USE_PORTAL": "0"})
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        print("needs a session bus: run under dbus-run-session")
        return 1
    data_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
    seed_history(data_dir)
    processes = []
    service = AccountService(port)
    try:
        wd = start_desktop(env, home, ARTIFACTS, processes)
        service.start()

        driver = ProgramDriver(wd, env, PROGRAM, ARTIFACTS)
        js, screen, shoot = driver.js, driver.screen, driver.shoot
        launch, quit_program, page_call = driver.launch, driver.quit_program, driver.page_call

        def stored_entries():
            answer = page_call("get_history_entries_paginated", {"limit": 30, "offset": 0})
            return {e["id"]: e for e in answer["value"][0]} if answer.get("ok") else None

        def open_history():
            clicked = wait_for(lambda: js("const b = document.querySelector('[data-testid=sidebar] [data-section=history]');"
                                          "if (b) b.click(); return !!b;"), 20, step=0.25)
            check("the sidebar leads to the history section", clicked)
            return wait_for(lambda: js("return document.querySelectorAll('[data-testid=history-item]').length") == 5,
                            30, step=0.25)

        def select(entry_id):
            wd.click(f'[data-testid=history-item][data-id="{entry_id}"]')
            return wait_for(lambda: js("return document.querySelector('[data-testid=history-entry]')?.dataset.id")
                            == str(entry_id), 10, step=0.1)

        def player_time():
            return js("return document.querySelector('[data-testid=history-player-time]')?.textContent ?? ''") or ""

        # 1. English: list, pin, delete after the undo window, play.
        launch()
        check("a fresh profile shows the portal", wait_for(lambda: screen() == "portal", 60, step=0.25), repr(screen()))
        wd.type_into("input[name=email]", EMAIL)
        wd.type_into("input[name=password]", PASSWORD)
        wd.click("[data-testid=portal-submit]")
        check("signing in shows the shell", wait_for(lambda: screen() == "shell", 30, step=0.25), repr(screen()))
        check("the history section lists the five seeded entries", open_history(),
              repr(js("return document.querySelector('[data-testid=history-page]')?.textContent")))
        item_text = js("return document.querySelector('[data-testid=history-item][data-id=\"1\"] .qx-history-text')"
                       "?.textContent")
        check("markup in a transcription is shown as text", item_text == MARKUP, repr(item_text))
        check("no element comes from the stored markup",
              js("return document.querySelectorAll('[data-testid=history-page] img, [data-testid=history-page] b')"
                 ".length") == 0 and js("return document.title") != "owned")
        badge = js("return document.querySelector('[data-testid=history-item][data-id=\"5\"] [data-testid=history-badge]')"
                   "?.textContent")
        settings = page_call("get_app_settings")
        actions = (settings.get("value") or {}).get("post_process_actions") or []
        wanted = next((a["name"] for a in actions if a.get("key") == 1), "IA")
        check("a processed entry carries its action's badge", badge == wanted, repr((badge, wanted)))
        groups = js("return [...document.querySelectorAll('[data-testid=history-list] section h2')]"
                    ".map((h) => h.textContent)")
        check("entries stand in day groups", groups == ["Today", "This week", "Older"], repr(groups))
        shoot("history-en")

        # Pin.
        if check("an entry can be selected", select(4)):
            wd.click("[data-testid=history-star]")
            pinned = wait_for(lambda: (stored_entries() or {}).get(4, {}).get("saved") is True, 20, step=0.25)
            check("pinning reaches the history database", pinned, repr(stored_entries()))
            check("the star shows the pin",
                  wait_for(lambda: js("return document.querySelector('[data-testid=history-star]')"
                                      "?.getAttribute('aria-pressed')") == "true", 10, step=0.25))

        # Delete after the undo window.
        if check("the entry to delete can be selected", select(3)):
            wd.click("[data-testid=history-menu]")
            started = time.monotonic()
            pressed = js("const b = [...document.querySelectorAll('[data-testid=history-menu-list] button')]"
                         "  .find((e) => e.textContent === 'Delete'); if (b) b.click(); return !!b;")
            check("the menu offers Delete", pressed)
            check("the entry leaves the list at once",
                  wait_for(lambda: js("return !document.querySelector('[data-testid=history-item][data-id=\"3\"]')"),
                           5, step=0.1))
            toast_shown = js("return [...document.querySelectorAll('[data-testid=toast]')]"
                             "  .some((t) => t.textContent.includes('Entry deleted') && t.textContent.includes('Undo'))")
            check("the undo toast shows", toast_shown)
            early = stored_entries() or {}
            if time.monotonic() - started < 4:
                check("the database keeps the entry during the undo window", 3 in early, repr(sorted(early)))
            gone = wait_for(lambda: 3 not in (stored_entries() or {3: None}), 30, step=0.5)
            check("the deletion reaches the database after the undo window", gone)
            check("the deleted entry stays out of the list after the reload",
                  js("return !document.querySelector('[data-testid=history-item][data-id=\"3\"]')"))

        # Play.
        if check("the entry with a recording can be selected", select(2)):
            check("the player starts without a known duration", player_time() == "00:00 / 0:00", repr(player_time()))
            wd.click("[data-testid=history-play]")
            known = wait_for(lambda: player_time().endswith(f"/ 00:0{RECORDING_SECONDS}"), 30, step=0.25)
            check("playing the recording makes its duration known", known, repr(player_time()))
            source = js("return document.querySelector('[data-testid=history-player] audio')?.src ?? ''") or ""
            check("the recording plays from memory", source.startswith("blob:"), repr(source))
            check("the recording plays",
                  wait_for(lambda: js("return document.querySelector('[data-testid=history-player] audio')"
                                      "?.currentTime > 0"), 20, step=0.25),
                  repr(js("const a = document.querySelector('[data-testid=history-player] audio');"
                          "return a && {error: a.error && a.error.code, state: a.readyState, paused: a.paused}")))
        language = page_call("change_app_language_setting", {"language": "fr"})
        check("the application language becomes French", language.get("ok"), repr(language))
        quit_program()

        # 2. French, then the export through the native dialog.
        launch()
        check("the restored sign-in shows the shell", wait_for(lambda: screen() == "shell", 60, step=0.25),
              repr(screen()))
        check("the history section lists the four remaining entries",
              wait_for(lambda: js("const b = document.querySelector('[data-testid=sidebar] [data-section=history]');"
                                  "if (b) b.click();"
                                  "return document.querySelectorAll('[data-testid=history-item]').length === 4"),
                       30, step=0.25))
        french = wait_for(lambda: js("return document.querySelector('[data-testid=history-filter-favoris]')"
                                     "?.textContent") == "Favoris", 20, step=0.25)
        check("the section is in French", french,
              repr(js("return document.querySelector('[data-testid=history-page]')?.textContent")))
        shoot("history-fr")

        target = os.path.join(exports, "history-export.md")
        before = set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Save File$"], env=env,
                                    capture_output=True, text=True).stdout.split())
        wd.click("[data-testid=history-export]")

        def dialog():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Save File$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            fresh = [w for w in found if w not in before]
            return fresh[0] if fresh else None
        window = wait_for(dialog, 30, step=0.25)
        if check("the export opens the native save dialog", window is not None):
            subprocess.run(["xdotool", "windowfocus", window], env=env, check=False)
            focused = wait_for(lambda: subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True,
                                                      text=True).stdout.strip() == window, 10, step=0.1)
            check("the dialog has the keyboard focus", focused)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], env=env, check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", target], env=env, check=True)
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
            written = wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 30, step=0.25)
            check("the export is written to the typed path", written, repr(os.listdir(exports)))
            if written:
                expected = page_call("export_history_entries", {"format": "md"})
                with open(target, encoding="utf-8") as f:
                    content = f.read()
                check("the file equals export_history_entries in the format of its extension",
                      expected.get("ok") and content == expected.get("value"),
                      repr((content[:200], expected)))
                mode = stat.S_IMODE(os.stat(target).st_mode)
                check("the export is readable by its owner only", mode == 0o600, oct(mode))
                toast = wait_for(lambda: js("return [...document.querySelectorAll('[data-testid=toast]')]"
                                            "  .some((t) => t.textContent.includes('Historique exporté.'))"), 10,
                                 step=0.25)
                check("the export says so, in French", toast)

        # 3. Refusals of the file chosen to transcribe, in the page's words.
        imports = os.path.join(home, "imports")
        os.makedirs(imports)
        os.mkfifo(os.path.join(imports, "pipe.wav"))
        with open(os.path.join(imports, "talk.mp3"), "wb") as f:
            f.write(b"ID3" + bytes(64))
        refusals = [
            ("talk.mp3", "\u00ab talk.mp3 \u00bb n'est pas un fichier que l'import sait lire. "
                         "Choisissez un fichier WAV, FLAC ou Ogg Vorbis."),
            ("pipe.wav", "\u00ab pipe.wav \u00bb est un tube nomm\u00e9, pas un fichier. Choisissez un fichier audio."),
        ]
        for name, told in refusals:
            opened = set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open File$"], env=env,
                                        capture_output=True, text=True).stdout.split())
            wd.click("[data-testid=history-transcribe-file]")

            def open_dialog():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open File$"], env=env,
                                       capture_output=True, text=True).stdout.split()
                fresh = [w for w in found if w not in opened]
                return fresh[0] if fresh else None
            window = wait_for(open_dialog, 30, step=0.25)
            if not check(f"{name}: Transcribe File opens the native open dialog", window is not None):
                continue
            subprocess.run(["xdotool", "windowfocus", window], env=env, check=False)
            wait_for(lambda: subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True,
                                            text=True).stdout.strip() == window, 10, step=0.1)
            # The dialog's location field, then the path.
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], env=env, check=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "type", "--delay", "30", os.path.join(imports, name)], env=env, check=True)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
            shown = wait_for(lambda: js("return [...document.querySelectorAll('[data-testid=toast]')]"
                                        "  .map((t) => t.textContent).find((t) => t.includes(arguments[0])) ?? null",
                                        told), 20, step=0.25)
            check(f"{name}: the page tells the refusal in its own words, the file by its name", shown,
                  repr(js("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.textContent)")))
            if open_dialog() is not None or window in subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", "^Open File$"], env=env, capture_output=True,
                    text=True).stdout.split():
                shoot(f"history-open-dialog-{name}")
                subprocess.run(["xdotool", "key", "Escape"], env=env, check=False)
        shoot("history-refusals-fr")
        quit_program()
    finally:
        end_run(env, home, ARTIFACTS, processes, [service])

    return check.verdict("history end-to-end")


if __name__ == "__main__":
    sys.exit(main())
