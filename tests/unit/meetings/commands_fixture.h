/*
 * Lets a test call the application's commands by name and compare the answers as JSON. SetUp
 * builds the command table and an app that holds the same managers and fake process list as the
 * fixture, so a test can prepare or inspect state directly and see what a command did to it.
 * call() runs a command with the manual executor and returns an Answer, the shape that ok_null()
 * and error() build for comparison.
 */
#pragma once

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "core/executor.h"
#include "framework/app.h"
#include "meetings/dictation_actions.h"
#include "meetings_fixture.h"
#include "platform/fake/fake_process_list.h"
#include "test_support/command_call.h"

namespace quillora::meetings {

using Answer = std::pair<bool, Json>;
inline Answer ok_null() { return {true, Json()}; }
inline Answer error(std::string text) { return {false, Json(std::move(text))}; }

class CommandsFixture : public MeetingsFixture {
 protected:
  void SetUp() override {
    // Cleared here and again in TearDown, so no active meeting or note passes from one test to
    // another.
    set_active(active_meeting(), std::nullopt);
    set_active(active_note(), std::nullopt);
    notes_ = notes();
    meetings_ = meetings();
    auto table = commands::build_command_table();
    ASSERT_TRUE(table) << table.error().message;
    handler_ = commands::make_invoke_handler(*table, tasks_);
    framework::AppBuilder builder(framework::AppOptions{.use_default_main_context = false});
    builder.manage<NoteManager>(notes_);
    builder.manage<MeetingManager>(meetings_);
    builder.manage<platform::ProcessList>(processes_);
    app_ = *builder.build(framework::AppManifest{});
  }
  void TearDown() override {
    set_active(active_meeting(), std::nullopt);
    set_active(active_note(), std::nullopt);
  }
  Answer call(const std::string& name, Json body = Json::object()) {
    auto [success, value] = test_support::call_command(handler_, app_, name, std::move(body), &tasks_);
    // Writing the value out and parsing it again compares it in its serialized form.
    return {success, Json::parse(value.dump())};
  }

  std::shared_ptr<NoteManager> notes_;
  std::shared_ptr<MeetingManager> meetings_;
  std::shared_ptr<platform::FakeProcessList> processes_ = std::make_shared<platform::FakeProcessList>();
  // Declared before the handler that is built on it, so it is destroyed later.
  ManualExecutor tasks_;
  framework::InvokeHandler handler_;
  std::shared_ptr<framework::App> app_;
};

}  // namespace quillora::meetings
