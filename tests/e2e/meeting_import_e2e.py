#!/usr/bin/python3
"""A recorded conversation becomes a meeting with speaker labels on the real program, the
models installed by hand as the README says, every call taken through the main page's
bridge:
  1. Two synthetic speakers (espeak-ng: a low voice, then a high one) in one WAV file. The
     speech model (the generated one, which says "Hello world. This is Quillora!" whatever
     it hears) is in its folder; the diarization model is not yet: the import answers where
     to put it, stores nothing and fetches nothing.
  2. The generated two-voice Sortformer model put at that place by hand: the import makes a
     meeting whose transcript is the model's text, its first sentence labelled "Speaker 1"
     (the low voice, which speaks first) and its second "Speaker 2" (the high voice, which
     speaks most of its time); the model file is used as it is, never replaced.
  3. The meeting reads by its id, the search finds it, it exports; a note made from its
     transcript is found and exports too.
  4. The note and the meeting deleted while another connection keeps meetings.db's
     write-ahead log open: no row is left, and neither their text nor their titles are in
     meetings.db, -wal or -shm.
Usage: meeting_import_e2e.py <program> <artifact folder> <generated speech model folder>
                             <generated diarization model>
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import wave

sys.dont_write_bytecode = True  # nothing written into the source tree
from signed_in_session import run_section_test

MODEL_DIR, DIARIZER = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
LOCAL_MODEL = "parakeet-tdt-0.6b-v3-multilingual"
MODEL_FOLDER = "parakeet-tdt-0.6b-v3-int8"
MODEL_FILES = ["encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt", "config.json"]
DIARIZER_FILE = "diar_sortformer_4spk_v2.onnx"
FIRST, SECOND = "Hello world.", "This is Quillora!"
# The transcript joins the meeting's pieces as a dictation's chunks are joined.
JOINED = FIRST + " " + SECOND
TITLE_STEM = "two voices review"
# The voices the generated diarizer tells apart; the high voice speaks longer, so that it
# has most of the second sentence, which runs from 0.48 s to the end.
LOW_VOICE = ["-v", "en-us+m3", "-p", "15", "-s", "150"]
HIGH_VOICE = ["-v", "en-us+f4", "-p", "95", "-s", "150"]
LOW_WORDS = "Good morning everyone, let us begin the weekly review."
HIGH_WORDS = "Thank you. The release is ready, and all of the tests pass on the new build. We can ship it on Friday."
GAP_SECONDS = 0.8


def two_speakers_wav(folder):
    """The low voice, a pause, the high voice: one 22050 Hz mono 16-bit WAV file."""
    parts = []
    for name, voice, words in (("low", LOW_VOICE, LOW_WORDS), ("high", HIGH_VOICE, HIGH_WORDS)):
        path = os.path.join(folder, name + ".wav")
        subprocess.run(["espeak-ng", *voice, "-w", path, words], check=True)
        with wave.open(path, "rb") as w:
            parts.append((w.getparams(), w.readframes(w.getnframes())))
    params = parts[0][0]
    if any(p.framerate != params.framerate or p.nchannels != 1 or p.sampwidth != 2 for p, _ in parts):
        raise RuntimeError(f"espeak-ng wrote unexpected formats: {[p for p, _ in parts]}")
    path = os.path.join(folder, TITLE_STEM + ".wav")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(params.framerate)
        out.writeframes(parts[0][1] + b"\0\0" * int(GAP_SECONDS * params.framerate) + parts[1][1])
    return path


def install_speech_model(app_dir):
    """The generated model in the README's folder, chosen as the local engine's model."""
    target = os.path.join(app_dir, "models", MODEL_FOLDER)
    os.makedirs(target)
    with open(os.path.join(app_dir, "settings_store.json"), "w") as f:
        json.dump({"settings": {
            "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe",
                                        "description": "Converts your speech into text.",
                                        "default_binding": "ctrl+space", "current_binding": "ctrl+space"}},
            "push_to_talk": True, "recording_mode": "push_to_talk", "audio_feedback": False,
            "transcription_engine_mode": "local", "selected_model": LOCAL_MODEL}}, f)
    for name in MODEL_FILES:
        shutil.copyfile(os.path.join(MODEL_DIR, name), os.path.join(target, name))


def database_bytes(app_dir):
    data = b""
    for suffix in ("", "-wal", "-shm"):
        try:
            with open(os.path.join(app_dir, "meetings.db" + suffix), "rb") as f:
                data += f.read()
        except FileNotFoundError:
            pass
    return data


def steps(run, check):
    run.wd.s("POST", "/timeouts", {"script": 600000})

    def call(name, args=None):
        return run.wd.s("POST", "/execute/async", {"script":
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLORA__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));",
            "args": [name, args or {}]}, timeout=600)

    wav = two_speakers_wav(run.home)
    model_path = os.path.join(run.app_dir, DIARIZER_FILE)
    log_path = os.path.join(run.app_dir, "logs", "quillora.log")

    # 1. No diarization model yet.
    refused = call("transcribe_audio_to_meeting", {"path": wav})
    check("without the diarization model the import says where to put it",
          not refused.get("ok") and "No diarization model is installed" in refused.get("error", "")
          and model_path in refused.get("error", ""), repr(refused)[:400])
    check("and stores no meeting", call("get_meetings").get("value") == [], repr(call("get_meetings"))[:300])
    with open(log_path, encoding="utf-8", errors="replace") as f:
        logged = f.read()
    check("and fetches nothing", "Downloading Sortformer model" not in logged and not os.path.exists(model_path))

    current = call("get_current_model")
    check("the speech model installed by hand is the current one", current.get("value") == LOCAL_MODEL, repr(current))

    # 2. The model put in place by hand.
    shutil.copyfile(DIARIZER, model_path)
    with open(DIARIZER, "rb") as f:
        model_bytes = f.read()
    made = call("transcribe_audio_to_meeting", {"path": wav})
    meeting = made.get("value") or {}
    check("with the model in place the import makes a meeting", made.get("ok"), repr(made)[:400])
    check("whose transcript is what was said", meeting.get("transcript") == JOINED, repr(meeting)[:400])
    labelled = [(s.get("content"), s.get("speaker")) for s in meeting.get("segments") or []]
    check("whose segments are labelled by speaker",
          labelled == [(FIRST, "Speaker 1"), (SECOND, "Speaker 2")], repr(labelled))
    check("titled after the file", (meeting.get("title") or "").startswith(TITLE_STEM + " \u2014 "),
          repr(meeting.get("title")))
    with open(model_path, "rb") as f:
        check("the model installed by hand is kept as it was", f.read() == model_bytes)
    with open(log_path, encoding="utf-8", errors="replace") as f:
        logged = f.read()
    check("nothing was downloaded or verified", "Downloading Sortformer model" not in logged
          and "failed verification" not in logged)
    run.shoot("meeting-imported")
    meeting_id = meeting.get("id")

    # 3. Read, search, export; a note made from it.
    read = call("get_meeting", {"id": meeting_id})
    check("the meeting reads by its id", read.get("ok") and [s["speaker"] for s in read["value"]["segments"]]
          == ["Speaker 1", "Speaker 2"], repr(read)[:400])
    found = call("search_meetings", {"query": "Quillora"})
    check("the search finds the meeting", found.get("ok") and [m["id"] for m in found["value"]] == [meeting_id],
          repr(found)[:300])
    exported = call("export_meeting", {"id": meeting_id, "format": "md"})
    check("the meeting exports", exported.get("ok") and exported["value"].startswith("# " + TITLE_STEM)
          and JOINED in exported["value"], repr(exported)[:300])
    note = call("create_note", {"title": meeting.get("title") or "", "content": meeting.get("transcript") or ""})
    note_id = (note.get("value") or {}).get("id")
    check("a note is made from the meeting", note.get("ok"), repr(note)[:300])
    found = call("search_notes", {"query": "Hello world"})
    check("the note search finds it", found.get("ok") and [n["id"] for n in found["value"]] == [note_id],
          repr(found)[:300])
    exported = call("export_note", {"id": note_id, "format": "txt"})
    check("the note exports", exported.get("ok") and JOINED in exported["value"], repr(exported)[:300])

    # 4. Deleted while another reader keeps the log open.
    reader = sqlite3.connect(os.path.join(run.app_dir, "meetings.db"), timeout=10)
    try:
        reader.execute("SELECT COUNT(*) FROM meetings").fetchall()
        for name, args in (("delete_note", {"id": note_id}), ("delete_meeting", {"id": meeting_id})):
            deleted = call(name, args)
            check(f"{name} answers", deleted.get("ok"), repr(deleted)[:300])
        rows = reader.execute("SELECT (SELECT COUNT(*) FROM meetings), (SELECT COUNT(*) FROM meeting_segments)").fetchone()
        check("no row is left", rows == (0, 0), repr(rows))
        gone = call("get_meeting", {"id": meeting_id})
        check("the meeting is gone", not gone.get("ok"), repr(gone)[:300])
        on_disk = database_bytes(run.app_dir)
        for text in ("Hello world", "This is Quillora", TITLE_STEM):
            check(f"'{text}' is nowhere in the database files", text.encode() not in on_disk)
    finally:
        reader.close()


if __name__ == "__main__":
    if not os.path.isfile(os.path.join(MODEL_DIR, MODEL_FILES[0])) or not os.path.isfile(DIARIZER):
        print(f"no generated models in {MODEL_DIR} / {DIARIZER}: build the speech_test_models target")
        sys.exit(1)
    sys.exit(run_section_test(steps, "meeting import end-to-end",
                              before_start=lambda run: install_speech_model(run.app_dir)))
