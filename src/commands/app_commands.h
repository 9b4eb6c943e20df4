#pragma once

#include "commands/command_table.h"
#include "core/result.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace quillora::commands {

// The record as the pages may see it: every configured API key (not blank after
// trimming) reads "__configured__". A copy; nothing stored changes.
settings::AppSettings load_public_settings(settings::SettingsStore& store);
// The pages' settings reply: that record and, while the OS credential store cannot be
// reached this session, "credential_store": "unavailable" after its members.
OrderedJson public_settings_reply(settings::SettingsStore& store);

// Update check, cancel and pause of the running dictation, the settings and their
// defaults, the log level, the context and machine-profile queries, the runtime
// diagnostics snapshot.
Status register_app_commands(CommandTable& table);

}  // namespace quillora::commands
