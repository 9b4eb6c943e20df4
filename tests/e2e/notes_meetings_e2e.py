#!/usr/bin/python3
"""Notes and meetings end to end on stored rows the program did not write, signed in
with the fake account service, every answer taken through the main page's bridge:
  1. a note whose title holds the byte FF, a meeting whose transcript holds C0 AF and a
     segment holding a lone surrogate, among good rows: the lists, searches, single reads
     and exports all answer, with U+FFFD for the damaged bytes;
  2. a note and a meeting far longer than a list carries: the lists cut them to 16,384
     characters, the single read gives them whole;
  3. a history entry deleted behind the history section's back: its deletion from the
     section answers an error, the section says so and shows no ghost of it;
  4. 10,000 notes and 10,000 meetings: their lists read page by page, each page after the
     last entry of the one before, with the entry a page ends with deleted and one added
     between pages, are the whole lists read at once, and the last page follows its cursor.
Usage: notes_meetings_e2e.py <program> <artifact folder>
"""
import os
import sqlite3
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import wait_for
from signed_in_session import run_section_test

REPLACED = "\ufffd"
BOUND = 16384


def steps(run, check):
    def call(name, args=None):
        return run.wd.script_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})

    def made(answer, what):
        check(what, answer.get("ok"), repr(answer)[:300])
        return (answer.get("value") or {}).get("id")

    meetings_db = os.path.join(run.app_dir, "meetings.db")

    # 1. Damaged bytes among good rows.
    notes = {t: made(call("create_note", {"title": t, "content": "word"}), f"note {t} is created")
             for t in ("one", "bad", "two")}
    meetings = {t: made(call("create_meeting", {"title": t, "appName": "app"}), f"meeting {t} is created")
                for t in ("one", "bad", "two")}
    db = sqlite3.connect(meetings_db, timeout=10)
    db.execute("UPDATE meetings SET title = CAST(X'FF626164' AS TEXT) WHERE id = ?", (notes["bad"],))
    db.execute("UPDATE meetings SET transcript = CAST(X'776F7264C0AF656E64' AS TEXT) WHERE id = ?", (meetings["bad"],))
    db.execute("INSERT INTO meeting_segments (meeting_id, timestamp_ms, content, speaker) "
               "VALUES (?, 1, CAST(X'736567EDA080' AS TEXT), '')", (meetings["two"],))
    db.commit()
    db.close()

    listed = call("get_notes")
    titles = sorted(n["title"] for n in listed.get("value") or [])
    check("a note with the byte FF in its title no longer hides the notes", listed.get("ok")
          and titles == sorted(["one", "two", REPLACED + "bad"]), repr(listed)[:300])
    found = call("search_notes", {"query": "word"})
    check("the note search answers", found.get("ok") and len(found.get("value") or []) == 3, repr(found)[:300])
    one = call("get_note", {"id": notes["bad"]})
    check("the damaged note reads by its id", one.get("ok") and one["value"]["title"] == REPLACED + "bad",
          repr(one)[:300])
    exported = call("export_note", {"id": notes["bad"], "format": "md"})
    check("the damaged note exports", exported.get("ok") and exported["value"].startswith("# " + REPLACED + "bad"),
          repr(exported)[:300])

    listed = call("get_meetings")
    by_id = {m["id"]: m for m in listed.get("value") or []}
    check("damaged meetings and segments no longer hide the meetings",
          listed.get("ok") and len(by_id) == 3, repr(listed)[:300])
    if listed.get("ok"):
        check("a damaged transcript reads with U+FFFD",
              by_id.get(meetings["bad"], {}).get("transcript") == "word" + REPLACED * 2 + "end",
              repr(by_id.get(meetings["bad"])))
        segments = by_id.get(meetings["two"], {}).get("segments") or [{}]
        check("a damaged segment reads with U+FFFD", segments[0].get("content") == "seg" + REPLACED * 3,
              repr(segments))
    found = call("search_meetings", {"query": "word"})
    check("the meeting search answers", found.get("ok") and len(found.get("value") or []) == 1, repr(found)[:300])
    exported = call("export_meeting", {"id": meetings["two"], "format": "txt"})
    check("a meeting with a damaged segment exports", exported.get("ok") and "seg" + REPLACED in exported["value"],
          repr(exported)[:300])

    # 2. Long texts: cut in the lists, whole by the id.
    long_text = "é" * (BOUND + 3000)
    long_note = made(call("create_note", {"title": "long", "content": long_text}), "a long note is created")
    long_meeting = made(call("create_meeting", {"title": "long", "appName": "app"}), "a long meeting is created")
    updated = call("update_meeting", {"id": long_meeting, "title": "long", "transcript": long_text})
    check("the long meeting's transcript is stored", updated.get("ok"), repr(updated)[:300])
    listed = {n["id"]: n for n in call("get_notes").get("value") or []}
    check("the notes list cuts a long note", len(listed.get(long_note, {}).get("content", "")) == BOUND,
          repr(len(listed.get(long_note, {}).get("content", ""))))
    whole = call("get_note", {"id": long_note})
    check("the long note reads whole by its id", whole.get("ok") and whole["value"]["content"] == long_text,
          repr(whole)[:200])
    listed = {m["id"]: m for m in call("search_meetings", {"query": "é"}).get("value") or []}
    check("the meeting search cuts a long transcript",
          len(listed.get(long_meeting, {}).get("transcript", "")) == BOUND,
          repr(len(listed.get(long_meeting, {}).get("transcript", ""))))
    whole = call("get_meeting", {"id": long_meeting})
    check("the long meeting reads whole by its id", whole.get("ok") and whole["value"]["transcript"] == long_text,
          repr(whole)[:200])

    # 3. A deletion of an entry that is no longer there.
    gone = call("delete_history_entry", {"id": 987654})
    check("deleting an id no entry has answers an error",
          not gone.get("ok") and "Query returned no rows" in gone.get("error", ""), repr(gone))
    history_db = os.path.join(run.app_dir, "history.db")
    db = sqlite3.connect(history_db, timeout=10)
    db.execute("INSERT INTO transcription_history (id, file_name, timestamp, saved, title, transcription_text) "
               "VALUES (77, '', ?, 0, 'to go', 'An entry deleted behind the page')", (int(time.time()),))
    db.commit()
    db.close()
    shown = wait_for(lambda: run.wd.script(
        "const b = document.querySelector('[data-testid=sidebar] [data-section=history]'); if (b) b.click();"
        "return !!document.querySelector('[data-testid=history-item][data-id=\"77\"]');"), 30, step=0.25)
    if check("the history section lists the entry", shown):
        run.wd.click('[data-testid=history-item][data-id="77"]')
        wait_for(lambda: run.wd.script("return document.querySelector('[data-testid=history-entry]')?.dataset.id")
                 == "77", 10, step=0.1)
        db = sqlite3.connect(history_db, timeout=10)
        db.execute("DELETE FROM transcription_history WHERE id = 77")
        db.commit()
        db.close()
        run.wd.click("[data-testid=history-menu]")
        pressed = run.wd.script("const b = [...document.querySelectorAll('[data-testid=history-menu-list] button')]"
                                "  .find((e) => e.textContent === 'Delete'); if (b) b.click(); return !!b;")
        check("the menu offers Delete", pressed)
        told = wait_for(lambda: run.wd.script(
            "return [...document.querySelectorAll('[data-testid=toast]')]"
            "  .some((t) => t.textContent.includes('Failed to delete entry.'))"), 30, step=0.25)
        check("the section says the deletion failed", told)
        check("the entry that is gone is not shown again",
              run.wd.script("return !document.querySelector('[data-testid=history-item][data-id=\"77\"]')"))
        run.shoot("history-delete-gone")

    # 4. Large lists read page by page.
    count = 10000
    db = sqlite3.connect(meetings_db, timeout=10)
    db.execute("DELETE FROM meetings")
    base = 1_700_000_000_000
    db.executemany(
        "INSERT INTO meetings (title, app_name, transcript, created_at, updated_at, kind, is_pinned, is_archived) "
        "VALUES (?, '', 'words', ?, ?, ?, ?, ?)",
        [(f"{kind} {i}", base + i // 10, base + i // 10, kind, int(i % 97 == 0), int(i % 10 == 3))
         for kind in ("note", "meeting") for i in range(count)])
    db.commit()
    db.close()
    for kind in ("note", "meeting"):
        command = f"get_{kind}s_paginated"

        def page(after, limit=30):
            args = {"limit": limit, "afterArchived": None, "afterPinned": None, "afterUpdatedAt": None, "afterId": None}
            if after:
                args.update(afterArchived=after["is_archived"], afterPinned=after["is_pinned"],
                            afterUpdatedAt=after["updated_at"], afterId=after["id"])
            answer = call(command, args)
            check(f"{command} answers", answer.get("ok"), repr(answer)[:300])
            return answer.get("value") or [[], False, 0]

        entries, more, _ = page(None)
        check(f"the {kind}s open with a page of 30 and more to come", len(entries) == 30 and more)
        if kind == "note":
            gone = entries[-1]["id"]  # the very entry the next page starts after
            check("a note of the loaded page is deleted", call("delete_note", {"id": gone}).get("ok"))
            added = made(call("create_note", {"title": "added", "content": ""}), "a note is added meanwhile")
        seen = [e["id"] for e in entries]
        after = entries[-1]
        for _ in range(5):
            entries, more, _ = page(after)
            seen += [e["id"] for e in entries]
            after = entries[-1] if entries else after
        whole = call(f"get_{kind}s")
        check(f"get_{kind}s answers", whole.get("ok"), repr(whole)[:300])
        listed = [e["id"] for e in whole.get("value") or []]
        if kind == "note":
            # The pinned notes come first: the added one heads the others, after the
            # cursor, so the pages reach it too, once.
            pinned = sum(1 for e in whole.get("value") or [] if e["is_pinned"] and not e["is_archived"])
            check("the added note heads the unpinned notes", listed[pinned:pinned + 1] == [added],
                  repr(listed[pinned - 1:pinned + 2]))
            check("the pages list the added note once", seen.count(added) == 1, repr(seen.count(added)))
            seen = [i for i in seen if i != gone]
        check(f"six pages of {kind}s are the head of the whole list, nothing twice or lost",
              seen == listed[:len(seen)] and len(seen) == 6 * 30 - (1 if kind == "note" else 0),
              f"{seen[:5]} vs {listed[:5]}")
        last_page_after = (whole.get("value") or [{}] * 31)[-31]
        entries, more, _ = page(last_page_after)
        check(f"the last page of the {kind}s follows its cursor and ends the list",
              [e["id"] for e in entries] == listed[-30:] and not more, repr([e["id"] for e in entries][:3]))


if __name__ == "__main__":
    sys.exit(run_section_test(steps, "notes and meetings end-to-end"))
