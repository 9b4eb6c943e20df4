#!/usr/bin/python3
"""A model archive that unpacks to an incomplete folder, end to end, signed in with the fake
account service: the settings section's "Download local" fetches it from a model server on
127.0.0.1 (the program run from a copy whose catalogue names its digest), the extraction
fails with "Extracted model files are invalid", and the panel offers the download again.
Each round also reloads the main page and shows and hides the recording pill a few times
(a dictation started and cancelled from the page). After every round the program still
answers, nothing of the model is left in the models folder, and no allocator or sanitizer
report reached the program's error output (WebKitWebDriver's log, which the program writes
into). Run it under the asan preset, or with G_SLICE=always-malloc MALLOC_CHECK_=3 in the
environment, to have the heap checked along the way.
Usage: model_failure_e2e.py <program> <artifact folder>
"""
import io
import os
import sys
import tarfile

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import Checks, free_port, read_text, wait_for
from model_server import ModelServer, program_copy
from signed_in_session import SignedInSession

PROGRAM, ARTIFACTS = os.path.abspath(sys.argv[1]), sys.argv[2]
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
ASSET = "parakeet-v3-int8.tar.gz"
ROUNDS = 3
PILL_CYCLES = 5
INVALID = "Extracted model files are invalid"
# What a heap fault of the program's process leaves on its error output.
HEAP_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "pas panic", "malloc(): ",
                "free(): ", "double free", "corrupted", "realloc(): ")


def incomplete_archive():
    """The catalogue's folder with a vocabulary and nothing else: it unpacks, then fails the check."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, data in [(MODEL_FOLDER, None), (f"{MODEL_FOLDER}/vocab.txt", b"<blk> 0\n")]:
            info = tarfile.TarInfo(name)
            info.mode = 0o755 if data is None else 0o644
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def main():
    check = Checks()
    run = SignedInSession(PROGRAM, ARTIFACTS, check)
    archive = incomplete_archive()
    run.program = program_copy(PROGRAM, run.home, archive, LOCAL_MODEL, ASSET, MODEL_FOLDER)
    models = ModelServer(free_port(), ASSET, archive)
    models.release()  # nothing held: the archive is small
    run.env["QUILLORA_TEST_MODEL_ASSETS"] = f"http://127.0.0.1:{models.port}"
    models_dir = os.path.join(run.app_dir, "models")
    log = os.path.join(run.app_dir, "logs", "quillora.log")
    error_output = os.path.join(ARTIFACTS, "webdriver.log")
    try:
        models.start()
        run.start()
        wd = run.wd

        def backend(name, args=None):
            return wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
                "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})

        def heap_reports():
            text = read_text(error_output)
            return [line for line in text.splitlines() if any(mark in line for mark in HEAP_REPORTS)]

        def leftovers():
            return sorted(n for n in (os.listdir(models_dir) if os.path.isdir(models_dir) else [])
                          if n.startswith(MODEL_FOLDER))

        def open_panel():
            if not run.go_to("settings", "section-PreferencesSettings"):
                return False
            if run.text("engine-panel") is None:
                run.click("local-engine-toggle")
            return wait_for(lambda: run.text("engine-download") == "Download local", 30, step=0.25)

        def pill_cycles():
            """The recording pill shown and hidden: a dictation started, then cancelled."""
            done = 0
            for _ in range(PILL_CYCLES):
                started = backend("toggle_transcription_binding", {"bindingId": "transcribe"}) or {}
                backend("cancel_operation")
                if started.get("ok"):
                    done += 1
                wait_for(lambda: backend("is_recording") == {"ok": True, "value": False}, 10, step=0.1)
            return done

        for round_number in range(1, ROUNDS + 1):
            before = read_text(log).count(INVALID)
            if not check(f"round {round_number}: the panel offers the download", open_panel(),
                         repr(run.text("engine-download"))):
                break
            run.click("engine-download")
            check(f"round {round_number}: the extraction fails on the incomplete folder",
                  wait_for(lambda: read_text(log).count(INVALID) > before, 60, step=0.25), read_text(log)[-2000:])
            check(f"round {round_number}: the panel offers the download again",
                  wait_for(lambda: run.text("engine-download") == "Download local", 30, step=0.25),
                  repr(run.text("engine-download")))
            check(f"round {round_number}: nothing of the model is left", wait_for(lambda: leftovers() == [], 10),
                  repr(leftovers()))
            check(f"round {round_number}: the model is not listed as downloaded",
                  not any(m.get("id") == LOCAL_MODEL and m.get("is_downloaded")
                          for m in (backend("get_available_models") or {}).get("value") or []))
            wd.script("location.reload(); return true;")
            check(f"round {round_number}: the reloaded page shows the shell",
                  wait_for(lambda: run.screen() == "shell", 60, step=0.25), repr(run.screen()))
            check(f"round {round_number}: the pill shows and hides from the page", pill_cycles() == PILL_CYCLES)
            check(f"round {round_number}: the program still answers",
                  (backend("get_current_model") or {}).get("ok") is True)
            check(f"round {round_number}: no heap report on the program's error output", heap_reports() == [],
                  "\n".join(heap_reports()[:20]))
        check("every round's download reached the server", len(models.downloads()) == ROUNDS, repr(models.requests))
    except Exception as error:  # a broken step fails the run with its reason
        check("the run went through", False, repr(error))
    finally:
        run.stop()
        models.stop()
    return check.verdict("model-failure end-to-end")


if __name__ == "__main__":
    sys.exit(main())
