#!/usr/bin/python3
"""The settings section end to end, signed in with the fake account service: launch at
startup writes and removes the autostart entry, French applies at once, a custom word
reaches settings_store.json, and reset happens only after the confirmation. Screenshots
in English and French go to the artifact folder.
Usage: settings_e2e.py <program> <artifact folder>
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import wait_for
from signed_in_session import run_section_test


def steps(run, check):
    wd = run.wd
    check("the settings section shows", run.go_to("settings", "section-PreferencesSettings"))
    run.shoot("settings-en")

    # Launch at startup: the login entry appears, then goes.
    entry = os.path.join(run.env["XDG_CONFIG_HOME"], "autostart", "Quillora.desktop")
    run.click("launch-at-startup")
    check("launch at startup writes the autostart entry", wait_for(lambda: os.path.exists(entry), 20, step=0.25))
    check("launch at startup also starts hidden",
          wait_for(lambda: run.stored_settings().get("start_hidden") is True, 20, step=0.25),
          repr(run.stored_settings().get("start_hidden")))
    run.click("launch-at-startup")
    check("turning it off removes the entry", wait_for(lambda: not os.path.exists(entry), 20, step=0.25))

    # A custom word reaches the stored settings.
    wd.type_into("[data-testid=custom-word-input]", "Quillorix")
    run.click("custom-word-add")
    check("a custom word reaches settings_store.json",
          wait_for(lambda: "Quillorix" in (run.stored_settings().get("custom_words") or []), 20, step=0.25),
          repr(run.stored_settings().get("custom_words")))

    # French at once: the section's keyed texts and the sidebar change without a restart.
    run.set_language("fr")
    french = wait_for(lambda: run.text("custom-word-add") == "Ajouter", 20, step=0.25)
    check("French applies at once", french, repr(run.text("custom-word-add")))
    check("the sidebar is in French",
          wait_for(lambda: "Récap d'appel" in (run.text("sidebar") or ""), 20, step=0.25), repr(run.text("sidebar")))
    check("the language reaches settings_store.json",
          wait_for(lambda: run.stored_settings().get("app_language") == "fr", 20, step=0.25))
    run.shoot("settings-fr")

    # Reset: refused, then confirmed, in the native confirmation dialog.
    check("reset asks for confirmation and a refusal closes it", run.confirm_after_click("reset-settings", False))
    check("a refused confirmation keeps the settings",
          "Quillorix" in (run.stored_settings().get("custom_words") or []))
    check("the confirmation can be accepted", run.confirm_after_click("reset-settings", True))
    check("the confirmed reset restores the defaults",
          wait_for(lambda: "Quillorix" not in run.stored_settings().get("custom_words", ["Quillorix"]), 20,
                   step=0.25), repr(run.stored_settings().get("custom_words")))
    check("the page shows the reset settings",
          wait_for(lambda: run.text("custom-word-count") == "0", 20, step=0.25), repr(run.text("custom-word-count")))


if __name__ == "__main__":
    sys.exit(run_section_test(steps, "settings end-to-end"))
