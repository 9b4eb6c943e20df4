/*
 * Puts a status icon and its menu on the desktop and turns menu clicks into application actions.
 * create_tray_icon registers the tray as application state, and the later functions look it up
 * there, so without one they log and return. A change of state runs through show_tray_state, which
 * swaps the image and has build_tray_menu assemble a fresh menu from settings, language and model.
 * Clicks come back as item ids to handle_tray_menu_event. Shared atomic flags record whether the
 * icon is wanted and whether a host holds it, while requests for a page that is not ready wait in
 * a locked slot.
 */
#include "shell/tray_icon.h"

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <utility>

#include "commands/settings_change_commands.h"
#include "core/log.h"
#include "dictation/dictation_pipeline.h"
#include "framework/clipboard.h"
#include "history/history_manager.h"
#include "core/paths.h"
#include "settings/app_version.h"
#include "settings/settings_store.h"
#include "shell/cli_args.h"
#include "shell/main_window.h"
#include "shell/process_flags.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

namespace {

// The folder the icons are resolved against, fixed when the tray is created.
struct TrayResources {
  std::filesystem::path dir;
};

// Falls back to default settings while no store is registered, so callers need no null check. The
// result is a snapshot: a later change in the store does not show in it.
settings::AppSettings read_settings(framework::App& app) {
  auto store = app.state<settings::SettingsStore>();
  return store ? store->get_settings() : settings::AppSettings{};
}

bool model_loaded(framework::App& app) {
  auto engine = app.state<transcription::TranscriptionManager>();
  return engine && engine->is_model_loaded();
}

// create_tray_icon registers the folder before anything else, even for a run without a tray. The
// fallback covers a call made before that.
std::filesystem::path resource_dir_of(framework::App& app) {
  auto resources = app.state<TrayResources>();
  return resources ? resources->dir : paths::resource_dir();
}

// weakly_canonical accepts a path whose last parts do not exist, so success here does not mean the
// icon is there; check_png_image finds that out when it opens the file. `out` is written only on
// success.
Status resolve_icon(const std::filesystem::path& dir, std::string_view relative, std::filesystem::path& out) {
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(dir / relative, ec);
  if (ec) return fail(ec.message());
  out = path;
  return ok();
}

// A default-constructed item stands for a separator line in the menu.
framework::TrayMenuItem separator() { return {}; }

// What the tray asked of the main page while that page had not said it was ready (a
// window made just now for the request, or a page still loading): sent once it is.
struct PendingPageRequests {
  std::mutex mutex;
  std::optional<std::string> section;
  bool nothing_to_copy = false;
};

// One instance for the whole process, built at first use. Callers must take its mutex before
// touching the fields.
PendingPageRequests& pending_page_requests() {
  static PendingPageRequests pending;
  return pending;
}

void send_section(framework::App& app, const std::string& section) {
  app.emit(page_events::kNavigateToSection, section);
}

void send_nothing_to_copy(framework::App& app) { app.emit(page_events::kNothingToCopy, {}); }

// Now, to a page that is ready; otherwise kept for send_pending_tray_requests.
void request_of_main_page(framework::App& app, std::optional<std::string> section, bool nothing_to_copy) {
  // A ready page gets the events at once and nothing is stored.
  if (MAIN_PAGE_READY_HANDLED.load()) {
    if (section) send_section(app, *section);
    if (nothing_to_copy) send_nothing_to_copy(app);
    return;
  }
  auto& pending = pending_page_requests();
  std::lock_guard lock(pending.mutex);
  // The newest section replaces an earlier one, while the notice flag can only be switched on
  // here. Two early clicks on "Settings..." therefore open the section once, and a later request
  // without a section leaves a waiting one in place.
  if (section) pending.section = std::move(section);
  pending.nothing_to_copy = pending.nothing_to_copy || nothing_to_copy;
}

// Marks a run started with --no-tray: it has no tray by request, which is nothing to warn of.
struct NoTrayRun {};

// A program without a tray (no icon image, no session bus) says so once, not at every
// change of the icon a dictation makes.
void warn_once_without_tray(framework::App& app, std::string_view message) {
  if (app.state<NoTrayRun>()) {
    log::debug(kTrayTarget, "{} (--no-tray)", message);
    return;
  }
  // exchange returns the old value, so exactly one caller sees false and warns, even with several
  // threads. The flag is shared by all messages: after a menu warning, a missing tray met by an
  // icon change is logged at debug level only.
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    log::warn(kTrayTarget, "{}", message);
  else
    log::debug(kTrayTarget, "{}", message);
}

class TrayIconShown final : public config::TrayIconSetting {
 public:
  explicit TrayIconShown(std::weak_ptr<framework::App> app) : app_(std::move(app)) {}
  void apply_show_tray_icon(bool shown) override {
    // The flags are updated before the application is looked up, so they follow the setting even
    // when it is already gone. Availability needs both the setting and a host: turning the icon on
    // with no host present leaves TRAY_AVAILABLE false.
    TRAY_ICON_ENABLED.store(shown);
    TRAY_AVAILABLE.store(shown && TRAY_HOST_PRESENT.load());
    if (auto app = app_.lock()) set_tray_visibility(*app, shown);
  }

 private:
  std::weak_ptr<framework::App> app_;
};

}  // namespace

std::string_view tray_icon_resource(TrayIconState state) {
  // Idle leaves the switch and shares the final return with any value outside the enum, so the
  // function always names an icon.
  switch (state) {
    case TrayIconState::Recording: return "resources/recording.png";
    case TrayIconState::Transcribing: return "resources/transcribing.png";
    case TrayIconState::Idle: break;
  }
  return "resources/tray_idle_colored.png";
}

const TrayMenuLabels& tray_menu_labels(std::string_view language) {
  static const TrayMenuLabels english{"Cancel", "Check for Updates...", "Copy Last Transcript",
                                      "Quit",   "Settings...",          "Unload Model"};
  static const TrayMenuLabels french{"Annuler",    "Rechercher des mises à jour...", "Copier la dernière transcription",
                                     "Quitter",    "Paramètres...",                  "Décharger le modèle"};
  // Cuts the text at the first "_" or "-"; with neither, the whole text is the code. The
  // comparison is exact and case-sensitive: "fr_CA" gives "fr" and French, but "FR-fr" gives "FR"
  // and "fra" stays whole, both English.
  std::string_view code = language.substr(0, language.find_first_of("_-"));
  return code == "fr" ? french : english;
}

std::vector<framework::TrayMenuItem> tray_menu_items(TrayIconState state, const TrayMenuLabels& labels,
                                                     bool loaded, bool update_checks_enabled,
                                                     std::string_view version, bool update_support) {
  // The ids are the contract with handle_tray_menu_event, which compares the same strings; change
  // them in both places. The version item is disabled and has no branch there.
  framework::TrayMenuItem version_item{"version", "Quillora v" + std::string(version), false, ""};
  framework::TrayMenuItem settings{"settings", labels.settings, true, "Ctrl+,"};
  framework::TrayMenuItem updates{"check_updates", labels.check_updates, update_checks_enabled, ""};
  framework::TrayMenuItem copy{"copy_last_transcript", labels.copy_last_transcript, true, ""};
  framework::TrayMenuItem quit{"quit", labels.quit, true, "Ctrl+Q"};
  std::vector<framework::TrayMenuItem> items{version_item, separator()};
  if (state == TrayIconState::Idle) {
    // `loaded` is the model's state when the menu is built, so the enabled flag can be out of date
    // by the time of a click.
    items.insert(items.end(), {copy, framework::TrayMenuItem{"unload_model", labels.unload_model, loaded, ""}});
  } else {
    items.insert(items.end(), {framework::TrayMenuItem{"cancel", labels.cancel, true, ""}, separator(), copy});
  }
  items.insert(items.end(), {separator(), settings});
  if (update_support) items.push_back(updates);
  items.insert(items.end(), {separator(), quit});
  return items;
}

Status check_png_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open the file");
  std::array<unsigned char, 16> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The 8-byte signature is followed by a 4-byte chunk length, which puts the chunk type at offset
  // 12 and makes 16 bytes the least that can be judged. The rest of the file is not read, so
  // success does not promise that the pixels decode.
  if (in.gcount() < 16 || !std::equal(kSignature.begin(), kSignature.end(), head.begin()) ||
      std::string_view(reinterpret_cast<const char*>(head.data()) + 12, 4) != "IHDR")
    return fail("not a PNG image");
  return ok();
}

Status create_tray_icon(framework::App& app, const TrayFactory& factory, const std::filesystem::path& resource_dir,
                        const std::function<Result<bool>()>& tray_host, bool no_tray) {
  app.manage<TrayResources>(std::make_shared<TrayResources>(TrayResources{resource_dir}));
  if (no_tray) {
    // Not even a hidden item: a tray host would still list it.
    log::info(kTrayTarget, "No tray icon for this run (--no-tray)");
    app.manage<NoTrayRun>(std::make_shared<NoTrayRun>());
    TRAY_HOST_PRESENT.store(false);
    TRAY_AVAILABLE.store(false);
    // The flag still takes the user's setting; only the availability flags say that this run has
    // no tray.
    TRAY_ICON_ENABLED.store(read_settings(app).show_tray_icon);
    return ok();
  }
  const std::string relative(tray_icon_resource(TrayIconState::Idle));
  std::filesystem::path icon;
  Status found = resolve_icon(resource_dir, relative, icon);
  // A text here means running on without a tray: it is logged, the factory is not called and the
  // function still returns ok. Only a refusal by the factory itself is returned as an error.
  std::optional<std::string> failure;
  if (!found) {
    failure = "Failed to resolve tray icon '" + relative + "': " + found.error().message;
  } else if (Status image = check_png_image(icon); !image) {
    failure = "Failed to load tray icon '" + relative + "': " + image.error().message;
  }
  // Stays true when no `tray_host` function was given, so the host then counts as present.
  bool host_present = true;
  if (!failure && tray_host) {
    if (Result<bool> host = tray_host(); !host) {
      failure = "Failed to load tray icon '" + relative + "': " + host.error().message;
    } else if (!*host) {
      host_present = false;
      log::info(kTrayTarget,
                "No tray host (StatusNotifierWatcher) on the session bus yet; the tray icon registers when one appears");
    }
  }
  if (failure) {
    log::error(kTrayTarget, "{}", *failure);
    TRAY_HOST_PRESENT.store(false);
    TRAY_AVAILABLE.store(false);
  } else {
    auto tray = factory(icon.string());
    if (!tray) return fail("Failed to build tray icon: " + tray.error().message);
    // The tray is stored in the application, so its callbacks hold the application weakly; a
    // strong pointer would let the application keep itself alive through its own tray.
    std::weak_ptr<framework::App> weak = app.weak_from_this();
    (*tray)->on_menu_event([weak](const std::string& id) {
      if (auto owner = weak.lock()) handle_tray_menu_event(*owner, id);
    });
    (*tray)->on_host_change([held = std::make_shared<std::atomic<bool>>(false)](bool registered) {
      // `held` remembers the last report, so only changes are logged: reports of true, true, false
      // give one info line and one warning, and a first report of false gives none. It sits behind
      // a shared pointer because an atomic cannot be copied, and copies of the callback must share
      // it.
      TRAY_HOST_PRESENT.store(registered);
      TRAY_AVAILABLE.store(registered && TRAY_ICON_ENABLED.load());
      const bool was_held = held->exchange(registered);
      if (registered && !was_held)
        log::info(kTrayTarget, "A tray host took the tray icon");
      else if (!registered && was_held)
        log::warn(kTrayTarget, "The tray host went away; the tray icon registers again when one appears");
    });
    // Must come before build_tray_menu below, which finds the tray through the application state.
    app.manage<framework::Tray>(*tray);
    app.manage<commands::TrayMenuLabels>(std::make_shared<commands::TrayMenuLabels>(commands::TrayMenuLabels{
        [weak](const std::string& language) {
          if (auto owner = weak.lock()) build_tray_menu(*owner, TrayIconState::Idle, language);
        }}));
    TRAY_HOST_PRESENT.store(host_present);
    TRAY_AVAILABLE.store(host_present);
    build_tray_menu(app, TrayIconState::Idle);
  }
  bool shown = read_settings(app).show_tray_icon;
  // A tray turned off in the settings is still built and then hidden, so the setting can show it
  // later without a restart.
  TRAY_ICON_ENABLED.store(shown);
  if (!shown) {
    TRAY_AVAILABLE.store(false);
    set_tray_visibility(app, false);
  }
  return ok();
}

std::optional<std::string_view> tray_unreachable_reason(framework::App& app) {
  // The order picks the most telling reason. A --no-tray run has no Tray state either, so testing
  // the option first keeps it from being reported as a program without a tray icon.
  if (!TRAY_ICON_ENABLED.load()) return "the tray icon is turned off in the settings";
  if (auto args = app.state<CliArgs>(); args && args->no_tray) return "the tray icon is hidden by --no-tray";
  if (!app.state<framework::Tray>()) return "the program has no tray icon";
  if (!TRAY_AVAILABLE.load()) return "no tray host holds the tray icon";
  return std::nullopt;
}

bool tray_reachable(framework::App& app) { return !tray_unreachable_reason(app); }

void build_tray_menu(framework::App& app, TrayIconState state, std::optional<std::string> language) {
  settings::AppSettings values = read_settings(app);
  // An explicit language wins over the stored one. The labels are static objects, so the reference
  // outlives the settings copy.
  const TrayMenuLabels& labels = tray_menu_labels(language ? *language : values.app_language);
  auto items = tray_menu_items(state, labels, model_loaded(app), values.update_checks_enabled,
                               settings::application_version(), app.state<UpdateService>() != nullptr);
  auto tray = app.state<framework::Tray>();
  if (!tray) {
    warn_once_without_tray(app, "Tray menu update requested before tray initialization completed.");
    return;
  }
  if (Status set = tray->set_menu(items); !set) log::error(kTrayTarget, "Failed to set tray menu: {}", set.error().message);
}

void show_tray_state(framework::App& app, TrayIconState state) {
  auto tray = app.state<framework::Tray>();
  if (!tray) {
    warn_once_without_tray(app, "Tray icon change requested before tray initialization completed.");
    return;
  }
  const std::string relative(tray_icon_resource(state));
  std::filesystem::path icon;
  if (Status found = resolve_icon(resource_dir_of(app), relative, icon); !found) {
    log::error(kTrayTarget, "Failed to resolve tray icon path '{}': {}", relative, found.error().message);
    return;
  }
  // An unusable image returns before the menu is rebuilt, so icon and menu both keep their earlier
  // state. If the tray refuses the image further down, that is only logged and the menu still
  // changes.
  if (Status image = check_png_image(icon); !image) {
    log::error(kTrayTarget, "Failed to load tray icon '{}': {}", relative, image.error().message);
    return;
  }
  if (Status set = tray->set_icon(icon.string()); !set)
    log::error(kTrayTarget, "Failed to update tray icon: {}", set.error().message);
  build_tray_menu(app, state);
}

void set_tray_visibility(framework::App& app, bool visible) {
  auto tray = app.state<framework::Tray>();
  if (!tray) {
    warn_once_without_tray(app, "Tray visibility change requested before tray initialization completed.");
    return;
  }
  // Changes only the icon itself; keeping TRAY_ICON_ENABLED and TRAY_AVAILABLE in step is up to
  // the callers.
  if (Status set = tray->set_visible(visible); !set) {
    log::error(kTrayTarget, "Failed to set tray visibility: {}", set.error().message);
    return;
  }
  log::info(kTrayTarget, "Tray visibility set to: {}", visible);
}

void handle_tray_menu_event(framework::App& app, const std::string& id) {
  if (id == "quit") {
    // Raised before exit, so code that runs during the exit can already tell that the tray asked
    // for it.
    TRAY_QUIT_REQUESTED.store(true);
    app.exit(0);
  } else if (id == "cancel") {
    // Also returns the tray to Idle.
    if (auto pipeline = app.state<dictation::DictationPipeline>())
      pipeline->cancel_current_operation();
    else
      log::warn(log::kAppTarget, "Cancel from the tray skipped: the dictation pipeline is not running yet");
  } else if (id == "settings") {
    // The Settings section, whichever section the page showed last.
    show_main_window(app);
    request_of_main_page(app, std::string(kSettingsSection), false);
  } else if (id == "unload_model") {
    auto engine = app.state<transcription::TranscriptionManager>();
    // Checked again because the menu may have been built while a model was still loaded.
    if (!engine || !engine->is_model_loaded()) {
      log::warn(log::kAppTarget, "No model is currently loaded.");
      return;
    }
    engine->unload_model();
    log::info(log::kAppTarget, "Model unloaded via tray.");
  } else if (id == "check_updates") {
    // A menu built before update support went away, or with checks turned off, does nothing.
    auto updates = app.state<UpdateService>();
    if (!updates || !read_settings(app).update_checks_enabled) return;
    show_main_window(app);
    app.emit(page_events::kCheckForUpdates, {});
    updates->check_for_updates();
  } else if (id == "copy_last_transcript") {
    copy_last_transcript_from_tray(app);
  }
}

void copy_last_transcript_from_tray(framework::App& app) {
  auto history = app.state<history::HistoryManager>();
  if (!history) {
    log::error(log::kAppTarget, "Failed to fetch last transcription entry: history manager unavailable");
    return;
  }
  auto latest = history->latest_entry();
  // Two layers: the outer result fails when the history cannot be read, and the optional inside it
  // is empty when there is no entry. Only the second case brings up the window.
  if (!latest) {
    log::error(log::kAppTarget, "Failed to fetch last transcription entry: {}", latest.error().message);
    return;
  }
  if (!*latest) {
    // Said where the user looks: the main window comes up with the notice.
    log::warn(log::kAppTarget, "No transcription history entries available for tray copy.");
    show_main_window(app);
    request_of_main_page(app, std::nullopt, true);
    return;
  }
  // Refers into `latest`, which must stay alive until the text has been written to the clipboard.
  const history::HistoryEntry& entry = **latest;
  // The post-processed text when the entry has one, even an empty one.
  const std::string& text = entry.post_processed_text ? *entry.post_processed_text : entry.transcription_text;
  auto clipboard = app.state<framework::Clipboard>();
  Status copied = clipboard ? clipboard->write_text(text) : fail("the clipboard is not available");
  if (!copied) {
    log::error(log::kAppTarget, "Failed to copy last transcript to clipboard: {}", copied.error().message);
    return;
  }
  log::info(log::kAppTarget, "Copied last transcript to clipboard via tray.");
}

void send_pending_tray_requests(framework::App& app) {
  std::optional<std::string> section;
  bool nothing_to_copy = false;
  {
    auto& pending = pending_page_requests();
    std::lock_guard lock(pending.mutex);
    // Takes and clears both requests under the lock, so a second ready signal sends nothing again.
    // Emitting waits until the lock is released, since a listener that led back to
    // request_of_main_page could otherwise block on the same mutex.
    section.swap(pending.section);
    nothing_to_copy = std::exchange(pending.nothing_to_copy, false);
  }
  if (section) send_section(app, *section);
  if (nothing_to_copy) send_nothing_to_copy(app);
}

std::shared_ptr<config::TrayIconSetting> make_tray_icon_setting(std::weak_ptr<framework::App> app) {
  // The setting keeps only the weak pointer, so whoever holds it does not prolong the
  // application's life.
  return std::make_shared<TrayIconShown>(std::move(app));
}

}  // namespace quillora::shell
