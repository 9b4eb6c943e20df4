"""A fake account service on 127.0.0.1 for the end-to-end runs: the sign-in routes, CORS
for the application's origin only, every request recorded."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_ORIGIN = "quillora-app://localhost"
EMAIL, PASSWORD = "ada@example.test", "correct horse"


class AccountService:
    """The account service's sign-in routes. `refuse_tokens`: every token and refresh is refused."""

    def __init__(self, port):
        self.port = port
        self.refuse_tokens = False
        self.requests = []  # (method, path, origin, authorization, body)
        self.server = None
        self.tokens = {}  # token -> user
        # The language-model route (POST /llm/v1/chat/completions): called with the
        # handler and the request body; none answers 404.
        self.chat = None

    def session_for(self, user, n):
        token = f"token-{user['id']}-{n}"
        self.tokens[token] = user
        return {"token": token, "refresh_token": f"refresh-{user['id']}-{n}", "user": user, "workspace": None}

    def start(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def cors(self):
                origin = self.headers.get("Origin")
                if origin == APP_ORIGIN:
                    self.send_header("Access-Control-Allow-Origin", origin)
                    self.send_header("Vary", "Origin")
                    self.send_header("Access-Control-Allow-Headers", "Content-Type, Authorization")
                    self.send_header("Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS")

            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.cors()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def record(self, body=None):
                service.requests.append((self.command, self.path, self.headers.get("Origin"),
                                         self.headers.get("Authorization"), body))

            def do_OPTIONS(self):
                self.record()
                self.send_response(204)
                self.cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                self.record()
                auth = self.headers.get("Authorization", "")
                token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
                user = None if service.refuse_tokens else service.tokens.get(token)
                if self.path == "/auth/session":
                    if user is None:
                        return self.answer(401, {"error": "Unauthorized"})
                    return self.answer(200, {"token": token, "refresh_token": "refresh-" + user["id"], "user": user})
                if self.path == "/workspace/team":
                    return self.answer(200 if user else 401, {"workspace": None} if user else {"error": "Unauthorized"})
                self.answer(404, {"error": "Not found"})

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    body = None
                self.record(body)
                if not isinstance(body, dict):
                    return self.answer(400, {"error": "Bad request"})
                if self.path == "/auth/login":
                    if body.get("email") == EMAIL and body.get("password") == PASSWORD:
                        return self.answer(200, service.session_for({"id": "user-1", "email": EMAIL, "name": "Ada"}, 1))
                    return self.answer(401, {"error": "Invalid email or password"})
                if self.path == "/auth/register":
                    user = {"id": "user-new", "email": body.get("email")}
                    return self.answer(200, service.session_for(user, 1))
                if self.path == "/llm/v1/chat/completions" and service.chat:
                    return service.chat(self, body)
                if self.path == "/auth/refresh":
                    if service.refuse_tokens:
                        return self.answer(401, {"error": "Refresh token expired"})
                    return self.answer(200, service.session_for({"id": "user-1", "email": EMAIL}, 2))
                self.answer(404, {"error": "Not found"})

        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def seen(self, method, path):
        return [r for r in self.requests if r[0] == method and r[1] == path]
