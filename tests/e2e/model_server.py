"""A model asset server on 127.0.0.1 for the end-to-end runs: one archive under
/models/<name>, sent after a gate opens, every request recorded. Also the archive made
from the generated speech model and the program copy whose catalogue names its digest."""
import hashlib
import io
import json
import os
import shutil
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HELD_BYTES = 1 << 20  # sent before the gate, so the download shows progress while it waits


class ModelServer:
    """Serves `archive` (bytes) as /models/`name`. The first MiB goes out at once, the
    rest once `release()` was called or `hold_seconds` passed (the program's stall limit
    is longer)."""

    def __init__(self, port, name, archive, hold_seconds=40):
        self.port = port
        self.name = name
        self.archive = archive
        self.hold_seconds = hold_seconds
        self.gate = threading.Event()
        self.requests = []  # (method, path, range header)
        self.server = None

    def release(self):
        self.gate.set()

    def start(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def head(self):
                service.requests.append((self.command, self.path, self.headers.get("Range")))
                if self.path != f"/models/{service.name}":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return False
                # Ranges are not offered: a resumed download starts again from the start.
                self.send_response(200)
                self.send_header("Content-Type", "application/gzip")
                self.send_header("Content-Length", str(len(service.archive)))
                self.end_headers()
                return True

            def do_HEAD(self):
                self.head()

            def do_GET(self):
                if not self.head():
                    return
                try:
                    self.wfile.write(service.archive[:HELD_BYTES])
                    self.wfile.flush()
                    service.gate.wait(service.hold_seconds)
                    for at in range(HELD_BYTES, len(service.archive), 1 << 20):
                        self.wfile.write(service.archive[at:at + (1 << 20)])
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.gate.set()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def downloads(self):
        return [r for r in self.requests if r[0] == "GET"]


def model_archive(model_dir, folder):
    """The generated model in `model_dir` as a catalogue archive: one folder named
    `folder`, plain files, fixed modes."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", compresslevel=1) as tar:
        def plain(info):
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = 0o755 if info.isdir() else 0o644
            return info
        tar.add(model_dir, arcname=folder, filter=lambda info: None if info.name.endswith("/stamp") else plain(info))
    return buffer.getvalue()


def program_copy(program, root, archive, model_id, asset, folder):
    """`program` in a folder of its own under `root` whose catalogue gives the entry
    `model_id` the archive `asset` (unpacking to `folder`) with its digest; the other
    resources are the build's. Returns the copy's path."""
    target = os.path.join(root, "program")
    resources = os.path.join(target, "resources")
    os.makedirs(resources)
    copy = os.path.join(target, os.path.basename(program))
    try:
        os.link(program, copy)
    except OSError:
        shutil.copy2(program, copy)
    built = os.path.join(os.path.dirname(program), "resources")
    for name in os.listdir(built):
        if name != "model_catalog.json":
            os.symlink(os.path.join(built, name), os.path.join(resources, name))
    with open(os.path.join(built, "model_catalog.json")) as f:
        catalogue = json.load(f)
    entry = next(m for m in catalogue["models"] if m["id"] == model_id)
    entry.update({"asset_path": asset, "filename": folder, "expected_sha256": hashlib.sha256(archive).hexdigest(),
                  "size_mb": len(archive) // 1_000_000 + 2})
    with open(os.path.join(resources, "model_catalog.json"), "w") as f:
        json.dump(catalogue, f)
    return copy
