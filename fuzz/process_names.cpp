// The names of the running processes as the meeting detection reads them from /proc:
// the target of each one's exe link (a path its owner chose, " (deleted)" once the file
// is gone) or, when that link is hidden, its /proc/PID/comm, which any process sets to
// any bytes but NUL. The names then go through the meeting detection.
//
// Input, until the end, one process each: [flags][exe link target: short][comm: short],
// short being a length byte and that many bytes. Flags bit 0: the exe link reads.
//
// Beyond not crashing: a name from the link is a file name (no "/"), one from comm its
// first line (no newline, the start of the bytes); the detection names a meeting
// application of its table, and names one whenever a process's name holds "zoom" in
// any ASCII case.
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz_support.h"
#include "meetings/dictation_actions.h"
#include "platform/process_list.h"

using namespace quillora;

namespace {

class FixedProcesses final : public platform::ProcessList {
 public:
  explicit FixedProcesses(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> executable_names() const override { return names_; }

 private:
  std::vector<std::string> names_;
};

constexpr std::string_view kMeetingApps[] = {"Zoom",  "Microsoft Teams", "Webex", "FaceTime",
                                             "Google Meet", "Slack", "Discord", "Skype"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  std::vector<std::string> names;
  bool zoom = false;
  while (!in.empty()) {
    const uint8_t flags = in.byte();
    const std::string_view link = in.bytes();
    const std::string_view comm = in.bytes();
    std::string name;
    if ((flags & 1) && !link.empty()) {
      name = platform::executable_base_name(link);
      FUZZ_CHECK(name.find('/') == std::string::npos, "a name from the exe link holds a folder: " + name);
    }
    if (name.empty()) {
      name = platform::command_name_of(comm);
      FUZZ_CHECK(name.find('\n') == std::string::npos && comm.starts_with(name),
                 "a name from comm is not its first line: " + name);
    }
    if (name.empty()) continue;
    zoom = zoom || ascii_lower(name).find("zoom") != std::string::npos;
    names.push_back(std::move(name));
  }
  const auto app = meetings::detect_meeting_app(FixedProcesses(names));
  if (app)
    FUZZ_CHECK(std::find(std::begin(kMeetingApps), std::end(kMeetingApps), *app) != std::end(kMeetingApps),
               "a meeting application the table does not name: " + *app);
  if (zoom) FUZZ_CHECK(app.has_value(), "a process named for Zoom was not detected");
  return 0;
}
