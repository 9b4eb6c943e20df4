// A stand-in for llama-server in tests. Its behaviour comes from the model file it is given
// ("--model"): "healthy-after <ms>", "exit <code>" or "never" (answers /health with 503
// for ever). It records its pid, arguments and library path in "record-<pid>" beside itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  // Taken before anything else, so the healthy-after delay counts from the start of the process
  // and not from the first request.
  const auto started = std::chrono::steady_clock::now();
  std::string self = argv[0];
  // Keeps the trailing slash. Without a slash in argv[0], npos + 1 wraps to 0 and the record goes
  // to the working directory.
  const std::string dir = self.substr(0, self.find_last_of('/') + 1);
  int port = 0;
  std::string model;
  {
    // The block closes the file before the server listens, so a record is complete once /health
    // answers. One file per pid lets a test count starts.
    std::ofstream record(dir + "record-" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) record << argv[i] << "\n";
    const char* libs = std::getenv("LD_LIBRARY_PATH");
    record << "LD_LIBRARY_PATH=" << (libs ? libs : "") << "\n";
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--model") == 0) model = argv[i + 1];
  }
  // A missing or empty model file leaves the mode empty, which then counts as "never".
  std::ifstream in(model);
  std::string mode;
  long value = 0;
  in >> mode >> value;
  if (mode == "exit") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return static_cast<int>(value);
  }
  const bool never = mode != "healthy-after";

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Lets a second fake bind the same port soon after the first has ended.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Exit code 3 tells a port that could not be taken from the codes a model file asks for.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) return 3;
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string request;
    char buf[4096];
    // Reads to the blank line that ends the request head; a client that closes early ends the loop
    // too.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const bool health = request.rfind("GET /health", 0) == 0;
    // With "healthy-after 1200", a request at 1000 ms gets 503 and one at 1500 ms gets 200. Paths
    // other than /health get 200 at any time.
    const bool healthy = !never && age.count() >= value;
    const std::string body = "{}";
    std::ostringstream reply;
    reply << "HTTP/1.1 " << (health && !healthy ? "503 Service Unavailable" : "200 OK")
          << "\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
          << body;
    const std::string text = reply.str();
    (void)!write(c, text.data(), text.size());
    close(c);
  }
}
