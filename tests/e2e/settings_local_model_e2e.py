#!/usr/bin/python3
"""The settings section's engine panel end to end, signed in with the fake account service:
"Download local" fetches the local model from a model server on 127.0.0.1 (the generated
speech model as the catalogue's archive, the program run from a copy whose catalogue names
its digest), the model is installed and becomes the current one; "Uninstall local" and its
confirmation remove it again. Screenshots before, during and after go to the artifact folder.
Usage: settings_local_model_e2e.py <program> <artifact folder> <generated model folder>
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from e2e_support import Checks, free_port, wait_for
from model_server import ModelServer, model_archive, program_copy
from signed_in_session import SignedInSession

PROGRAM, ARTIFACTS, MODEL_DIR = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
ASSET = "parakeet-v3-int8.tar.gz"
MODEL_NAME = "Quillora Native"


def main():
    if not os.path.isfile(os.path.join(MODEL_DIR, "encoder-model.int8.onnx")):
        print(f"no generated speech model in {MODEL_DIR}: build the speech_test_models target")
        return 1
    check = Checks()
    run = SignedInSession(PROGRAM, ARTIFACTS, check)
    archive = model_archive(MODEL_DIR, MODEL_FOLDER)
    size_mb = len(archive) // 1_000_000 + 2  # the copy's catalogue size
    total_mib = len(archive) >> 20  # the total the download's progress reports, in whole MiB
    run.program = program_copy(PROGRAM, run.home, archive, LOCAL_MODEL, ASSET, MODEL_FOLDER)
    models = ModelServer(free_port(), ASSET, archive)
    run.env["QUILLORA_TEST_MODEL_ASSETS"] = f"http://127.0.0.1:{models.port}"
    folder = os.path.join(run.app_dir, "models", MODEL_FOLDER)
    try:
        models.start()
        run.start()
        wd = run.wd

        def backend(name, args=None):
            answer = wd.script_async(
                "const done = arguments[arguments.length - 1];"
                "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
                "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));", name, args or {})
            return answer.get("value") if answer and answer.get("ok") else None

        def installed():
            entry = next((m for m in backend("get_available_models") or [] if m.get("id") == LOCAL_MODEL), {})
            return entry.get("is_downloaded")

        def shoot_panel(name):
            wd.script("document.querySelector('[data-testid=engine-panel]')?.scrollIntoView(); return true;")
            run.shoot(name)

        check("the settings section shows", run.go_to("settings", "section-PreferencesSettings"))
        run.click("local-engine-toggle")
        check("opening the local transcription row shows the engine panel",
              wait_for(lambda: run.text("engine-panel") is not None, 20, step=0.25))
        check("a fresh profile has no local model", backend("get_current_model") == "" and not installed(),
              repr(backend("get_current_model")))
        check("the panel offers the download",
              wait_for(lambda: run.text("engine-download") == "Download local", 20, step=0.25),
              repr(run.text("engine-download")))
        check("the local card says the model is not installed",
              run.text("engine-local-status") == "Local model not installed yet", repr(run.text("engine-local-status")))
        shoot_panel("engine-before-download")

        # The server holds the archive after its first MiB: the panel shows the download.
        run.click("engine-download")
        check("the download asks the test's server for the catalogue's asset",
              wait_for(lambda: models.downloads()[:1] == [("GET", f"/models/{ASSET}", None)], 60, step=0.25),
              repr(models.requests))
        check("the panel shows the percentage while the model downloads",
              wait_for(lambda: (run.text("engine-progress") or "").endswith("%"), 30, step=0.25),
              repr(run.text("engine-progress")))
        check("the local card shows the progress",
              wait_for(lambda: (run.text("engine-local-status") or "").startswith("Preparing local model... ")
                       and (run.text("engine-local-status") or "").endswith(f" MB / {total_mib} MB"), 30, step=0.25),
              repr(run.text("engine-local-status")))
        shoot_panel("engine-downloading")
        models.release()

        # Installed and current: the backend, the files and the panel agree.
        check("the downloaded model becomes the current one",
              wait_for(lambda: backend("get_current_model") == LOCAL_MODEL, 120, step=0.5),
              repr(backend("get_current_model")))
        check("the backend lists the model as downloaded", wait_for(installed, 30, step=0.5))
        check("the model is unpacked into the models folder",
              all(os.path.isfile(os.path.join(folder, name)) for name in
                  ("encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt")),
              repr(os.listdir(folder) if os.path.isdir(folder) else folder))
        check("no partial download is left", not os.path.exists(folder + ".partial"))
        check("the selection reaches settings_store.json",
              wait_for(lambda: run.stored_settings().get("selected_model") == LOCAL_MODEL, 20, step=0.25),
              repr(run.stored_settings().get("selected_model")))
        check("the model was fetched once", len(models.downloads()) == 1, repr(models.requests))
        check("the panel offers the uninstall",
              wait_for(lambda: run.text("engine-uninstall") == "Uninstall local", 30, step=0.25),
              repr(run.text("engine-uninstall")))
        check("the local card names the installed model",
              wait_for(lambda: run.text("engine-local-status") == f"{MODEL_NAME} - {size_mb} MB", 20, step=0.25),
              repr(run.text("engine-local-status")))
        shoot_panel("engine-installed")

        # Uninstall asks first; only the confirmation deletes.
        run.click("engine-uninstall")
        asked = wait_for(lambda: run.text("engine-confirm") == "Confirm", 20, step=0.25)
        check("uninstalling asks for a confirmation", asked, repr(run.text("engine-confirm")))
        check("the confirmation offers Cancel",
              wd.script("return [...document.querySelectorAll('[data-testid=engine-panel] button')]"
                        ".some((b) => b.textContent === 'Cancel')"))
        check("asking deletes nothing", os.path.isdir(folder) and backend("get_current_model") == LOCAL_MODEL)
        shoot_panel("engine-confirm-uninstall")
        run.click("engine-confirm")
        check("the confirmed uninstall removes the model's folder",
              wait_for(lambda: not os.path.exists(folder), 60, step=0.25),
              repr(os.listdir(folder) if os.path.isdir(folder) else None))
        check("no model is current after the uninstall",
              wait_for(lambda: backend("get_current_model") == "", 30, step=0.5), repr(backend("get_current_model")))
        check("the backend lists the model as not downloaded", wait_for(lambda: installed() is False, 30, step=0.5))
        check("the cleared selection reaches settings_store.json",
              wait_for(lambda: run.stored_settings().get("selected_model") == "", 20, step=0.25),
              repr(run.stored_settings().get("selected_model")))
        check("the panel offers the download again",
              wait_for(lambda: run.text("engine-download") == "Download local", 30, step=0.25),
              repr(run.text("engine-download")))
        check("the local card says the model is not installed again",
              wait_for(lambda: run.text("engine-local-status") == "Local model not installed yet", 20, step=0.25),
              repr(run.text("engine-local-status")))
        shoot_panel("engine-after-uninstall")
    except Exception as error:  # a broken step fails the run with its reason
        check("the run went through", False, repr(error))
    finally:
        run.stop()
        models.stop()

    return check.verdict("engine-panel end-to-end")


if __name__ == "__main__":
    sys.exit(main())
