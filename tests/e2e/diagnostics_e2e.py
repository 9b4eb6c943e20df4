#!/usr/bin/python3
"""The support section end to end, signed in with the fake account service: the snapshot
refreshes, the JSON snapshot and the support package are saved into Documents through the
native save dialog (file name typed with XTest), and voice feedback lands in its log.
Screenshots in English and French go to the artifact folder.
Usage: diagnostics_e2e.py <program> <artifact folder>
"""
import json
import os
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import wait_for
from signed_in_session import run_section_test


def steps(run, check):
    check("the support section shows", run.go_to("debug", "section-DiagnosticsSettings"))
    first = wait_for(lambda: run.text("diag-snapshot-id"), 30, step=0.25)
    check("a snapshot is taken on display", bool(first and first.startswith("snap_")), repr(first))
    check("the cloud row is connected after the sign-in",
          run.wd.script("return document.querySelector('[data-testid=diag-row-cloud]')?.dataset.tone") == "good")
    run.shoot("diagnostics-en")

    # Refresh: a new snapshot id and the status line.
    run.wd.script("window.__refreshSeen = document.querySelector('[data-testid=diag-snapshot-id]').textContent;"
                  "return true;")
    wait_for(lambda: not run.wd.script("return document.querySelector('[data-testid=diag-refresh]').disabled"), 20)
    run.click("diag-refresh")
    check("refresh shows its status",
          wait_for(lambda: run.text("diag-status") == "Snapshot refreshed", 20, step=0.1), repr(run.text("diag-status")))

    # The JSON snapshot into Documents through the native dialog.
    target = os.path.join(run.documents, "snapshot-e2e.json")
    run.click("diag-export-json")
    check("the save dialog takes the JSON name", run.save_in_dialog("snapshot-e2e.json"))
    check("the JSON snapshot is in Documents", wait_for(lambda: os.path.exists(target), 20, step=0.25))
    try:
        with open(target) as f:
            exported = json.load(f)
    except (OSError, ValueError):
        exported = {}
    check("the JSON file holds a snapshot", "captured_at_ms" in exported, repr(list(exported)[:5]))
    check("the page says it was exported",
          wait_for(lambda: run.text("diag-status") == "Snapshot exported", 20, step=0.1), repr(run.text("diag-status")))

    # The support package.
    archive = os.path.join(run.documents, "support-e2e.zip")
    run.wd.type_into("[data-testid=ticket-summary]", "End-to-end ticket")
    run.click("diag-export-package")
    check("the save dialog takes the zip name", run.save_in_dialog("support-e2e.zip"))
    check("the support package is in Documents", wait_for(lambda: os.path.exists(archive), 30, step=0.25))
    try:
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            report = next((z.read(n).decode() for n in names if "report" in n.lower()), "")
    except (OSError, zipfile.BadZipFile):
        names, report = [], ""
    check("the package carries the page's report", "Issue summary: End-to-end ticket" in report, repr(names))

    # Voice feedback lands in its log.
    run.wd.type_into("[data-testid=feedback-expected]", "Bonjour Anne")
    run.wd.type_into("[data-testid=feedback-actual]", "Bonjour âne")
    run.wd.type_into("[data-testid=feedback-tags]", " names , ,numbers ")
    typed = run.wd.script("return document.querySelector('[data-testid=feedback-tags]').value")
    check("the tags field holds what was typed", typed == " names , ,numbers ", repr(typed))
    run.click("feedback-save")
    check("the page confirms the feedback",
          wait_for(lambda: run.text("feedback-message") == "Voice feedback saved", 20, step=0.1),
          repr(run.text("feedback-message")))
    log = os.path.join(run.app_dir, "voice-feedback", "entries.jsonl")

    def entries():
        try:
            with open(log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []
    saved = wait_for(lambda: entries(), 20, step=0.25)
    check("the feedback is in its log",
          bool(saved) and saved[-1].get("expected_text") == "Bonjour Anne" and saved[-1].get("tags") == ["names", "numbers"],
          repr(saved[-1:] if saved else saved))

    run.set_language("fr")
    wait_for(lambda: run.text("custom-word-add") == "Ajouter", 20, step=0.25)
    check("the support section shows in French", run.go_to("debug", "section-DiagnosticsSettings")
          and wait_for(lambda: "Aide au dépannage" in (run.text("section-DiagnosticsSettings") or ""), 20, step=0.25))
    wait_for(lambda: run.text("diag-snapshot-id"), 30, step=0.25)
    run.shoot("diagnostics-fr")


if __name__ == "__main__":
    sys.exit(run_section_test(steps, "support-section end-to-end"))
