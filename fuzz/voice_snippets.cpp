// The voice snippets a workspace sends: the JSON body of sync_workspace_voice_snippets
// read by the text commands' own VoiceSnippet argument reader (which the declarations of
// arg_commands.h cannot reach: it belongs to the text commands), run by the real command
// over a settings store in the private data folder.
//
// Beyond not crashing: every call is answered exactly once; a body whose "snippets" is
// not an array of objects with string "id", "trigger" and "expansion" is refused as
// invalid arguments naming the key; one that reads is never refused so; and a call that
// succeeds leaves exactly the batch's ids as the workspace snippets, in order.
#include <memory>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/text_commands.h"
#include "framework/app.h"
#include "framework/invoke.h"
#include "fuzz_support.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/settings_store.h"

using namespace quillora;

namespace {

constexpr std::string_view kCommand = "sync_workspace_voice_snippets";

struct Rig {
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<framework::App> app;
  commands::CommandTable table;
};

Rig& rig() {
  static Rig* r = [] {
    auto* made = new Rig;
    made->store = std::make_shared<settings::SettingsStore>(settings::SettingsStore::default_file(),
                                                            std::make_shared<platform::FakeCredentialStore>());
    framework::AppBuilder builder({.use_default_main_context = false});
    builder.manage(made->store);
    auto app = builder.build({"com.quillora.fuzz", "Quillora"});
    FUZZ_CHECK(app.has_value(), app ? "" : app.error().message);
    made->app = *app;
    auto registered = commands::register_text_commands(made->table);
    FUZZ_CHECK(registered.has_value(), registered ? "" : registered.error().message);
    return made;
  }();
  return *r;
}

// Whether the body reads as the command's arguments, judged apart from the reader.
bool reads(const Json& body) {
  if (!body.is_object()) return false;
  auto it = body.find("snippets");
  if (it == body.end() || !it->is_array()) return false;
  for (const auto& s : *it) {
    if (!s.is_object()) return false;
    for (const char* key : {"id", "trigger", "expansion"}) {
      auto member = s.find(key);
      if (member == s.end() || !member->is_string()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto body = parse_json(fuzz::as_text(data, size));
  if (!body) return 0;
  Rig& r = rig();
  const commands::Command* command = r.table.find(kCommand);
  FUZZ_CHECK(command != nullptr, "the text commands have no " + std::string(kCommand));

  framework::Invoke invoke;
  invoke.command = std::string(kCommand);
  invoke.body = *body;
  invoke.window_label = "main";
  invoke.app = r.app;
  int answers = 0;
  bool success = false;
  Json answer;
  invoke.reply = std::make_shared<framework::InvokeReply>([&](bool ok, Json value) {
    ++answers;
    success = ok;
    answer = std::move(value);
  });
  command->run(invoke);
  FUZZ_CHECK(answers == 1, "a call was answered " + std::to_string(answers) + " times");

  const std::string message = answer.is_string() ? answer.get<std::string>() : answer.dump();
  const bool refused_as_arguments = !success && (message.starts_with("invalid args `snippets`") ||
                                                 message.find("missing required key snippets") != std::string::npos);
  if (!reads(*body)) {
    FUZZ_CHECK(refused_as_arguments, "a body that does not read was not refused as arguments: " + message);
    return 0;
  }
  FUZZ_CHECK(!refused_as_arguments, "a body that reads was refused as arguments: " + message);
  if (!success) return 0;
  std::vector<std::string> stored;
  for (const auto& s : r.store->get_settings().voice_snippets)
    if (s.id.starts_with("workspace:")) stored.push_back(s.id);
  std::vector<std::string> sent;
  for (const auto& s : (*body)["snippets"]) sent.push_back(s["id"].get<std::string>());
  FUZZ_CHECK(stored == sent, "the stored workspace snippets are not the batch: " + body->dump());
  return 0;
}
