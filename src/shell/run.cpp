#include "shell/run.h"

#include "shell/learning_startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/manifest_builder.h"
#include "config/window_capabilities.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/gtk/gtk_dialogs.h"
#include "framework/gtk/window_host.h"
#include "framework/page_server.h"
#include "framework/process.h"
#include "framework/single_instance.h"
#include "models/model_manager.h"
#include "platform/early_presses.h"
#include "platform/linux/x11_services.h"
#include "settings/builtin_entries.h"
#include "settings/settings_store.h"
#include "shell/compiled_pages.h"
#include "shell/deep_links.h"
#include "shell/facilities.h"
#include "shell/process_flags.h"
#include "shell/run_events.h"
#include "shell/setup.h"

namespace quillora::shell {

namespace {

// How long this process has run, from the kernel's record of its start (in clock ticks
// since boot); none when /proc does not say.
std::optional<std::chrono::milliseconds> process_age() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command's name, in parentheses, may hold spaces: the fields count from its end.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  // Field 22 is the start time; after the name come fields 3 onwards.
  for (int n = 3; n <= 22 && fields >> field; ++n)
    if (n == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (start_ticks == 0 || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const auto since_boot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  const auto started = std::chrono::milliseconds(start_ticks * 1000 / static_cast<unsigned long long>(ticks_per_second));
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_boot) - started;
}

struct EvaluationRun {
  const char* what;
  const char* success_prefix;
  const char* failure_prefix;
  Result<std::string> (EvaluationTools::*tool)(const CliArgs&, AsyncRuntime&);
};

std::optional<EvaluationRun> chosen_evaluation(const CliArgs& args) {
  if (args.postprocess_benchmark)
    return EvaluationRun{"post-processing benchmark", "Post-process benchmark report written to ",
                         "Post-process benchmark failed: ", &EvaluationTools::run_postprocess_benchmark};
  if (args.postprocess_cloud_sanity)
    return EvaluationRun{"cloud sanity check", "", "Post-process cloud sanity failed: ",
                         &EvaluationTools::run_cloud_sanity_probe};
  if (args.postprocess_probe_history_id)
    return EvaluationRun{"history probe", "Post-process probe report written to ", "Post-process probe failed: ",
                         &EvaluationTools::run_history_probe};
  return std::nullopt;
}

// The end-to-end tests drive the pages through WebDriver; only they set this switch.
bool automation_requested() {
  const char* value = std::getenv(kAutomationVariable);
  return value && std::string_view(value) == "1";
}

constexpr size_t kManifestStackBytes = 8 * 1024 * 1024;

struct ManifestJob {
  std::string account_service;
  std::optional<framework::AppManifest> manifest;
  std::string error;
};

void* build_manifest_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  try {
    job->manifest = config::build_app_manifest(pages::compiled_pages(), job->account_service);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// The generated manifest is large; it is built on a thread with an 8 MiB stack rather
// than on the main thread. Exit status 101 on failure.
std::variant<framework::AppManifest, int> build_manifest_on_large_stack(std::string account_service) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStackBytes);
  ManifestJob job;
  job.account_service = std::move(account_service);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "internal error: no thread with an 8 MiB stack could be created\n";
    return 101;
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.manifest) {
    std::cerr << "error: the generated context failed during creation: " << job.error << "\n";
    return 101;
  }
  return std::move(*job.manifest);
}

// Where the instance folders outside the session's runtime folder live: "/", or under
// the test switch a folder the end-to-end tests name, so that their runs never meet the
// machine's own instance.
std::filesystem::path instance_system_root() {
  const char* root = std::getenv(kTestInstanceRootVariable);
  if (automation_requested() && root && root[0] == '/') return root;
  return "/";
}

// A second launch that ends without handing over: the reason on standard error and, as
// one record, at the end of the running instance's log, where the user looks. The record
// is left out when the log is missing or has no room for it (the running instance
// starts its log afresh at the limit; this launch never does).
void refuse_second_launch(const std::string& reason) {
  std::cerr << reason << "\n";
  const auto file = paths::app_log_dir() / "quillora.log";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string record = log::format_record(log::Level::warn, log::kAppTarget, reason, now);
  if (record.empty() || record.back() != '\n') record += '\n';
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat info{};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) + record.size() <= log::kDefaultMaxFileBytes) {
    if (write(fd, record.data(), record.size()) < 0) {
      // Said on standard error already.
    }
  }
  close(fd);
}

// Whether this user can write in the data folder, tried as the program will: the folder
// made where it is missing, a file created in it and removed. What was refused, or
// nothing. A full file system is not refused here: the program starts and says so where
// it saves (the history's notice).
struct DataFolderRefusal {
  std::string what;  // "create the folder" or "create a file in it"
  int error = 0;
};

std::optional<DataFolderRefusal> data_folder_refusal(const std::filesystem::path& folder) {
  auto refused = [](int error, const char* what) -> std::optional<DataFolderRefusal> {
    if (error == ENOSPC || error == EDQUOT) return std::nullopt;
    return DataFolderRefusal{what, error};
  };
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made && !std::filesystem::is_directory(folder)) return refused(made.value(), "create");
  const auto probe = folder / (".write-check-" + std::to_string(getpid()));
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return refused(errno, "write");
  close(fd);
  unlink(probe.c_str());
  return std::nullopt;
}

// The language the pages speak: the stored settings' app_language ("en" when unset or
// unreadable), read as the pages read it; only English and French are offered.
bool speaks_french(const std::filesystem::path& data_folder) {
  auto text = read_file(data_folder / settings::kSettingsStoreFileName);
  if (!text) return false;
  Json stored = Json::parse(*text, nullptr, false);
  if (!stored.is_object() || !stored.contains("settings") || !stored["settings"].is_object()) return false;
  const Json& language = stored["settings"].value("app_language", Json());
  return language.is_string() && framework::page_language(language.get<std::string>()) == "fr";
}

// The dialog's text, in the pages' language: the folder, what was refused and the system's
// reason.
std::string data_folder_refusal_text(const std::filesystem::path& folder, const DataFolderRefusal& refusal,
                                     bool french) {
  const bool create = refusal.what == "create";
  if (french) {
    std::string reason = std::strerror(refusal.error);
    if (refusal.error == EROFS) reason = "système de fichiers en lecture seule";
    if (refusal.error == EACCES || refusal.error == EPERM) reason = "permission refusée";
    if (refusal.error == ENOTDIR) reason = "un fichier se trouve sur son chemin";
    return fmt::format("Quillora ne peut pas démarrer : son dossier de données {} ne peut pas être écrit ({} a été "
                       "refusée : {}). Rendez ce dossier accessible en écriture, puis relancez Quillora.",
                       folder.string(), create ? "sa création" : "la création d'un fichier", reason);
  }
  return fmt::format("Quillora cannot start: its data folder {} cannot be written ({} was refused: {}). Make the "
                     "folder writable, then start Quillora again.",
                     folder.string(), create ? "creating it" : "creating a file in it", std::strerror(refusal.error));
}

}  // namespace

std::optional<int> run_evaluation(const CliArgs& args, EvaluationTools& tools, std::ostream& out,
                                  std::ostream& err) {
  auto chosen = chosen_evaluation(args);
  if (!chosen) return std::nullopt;

  std::unique_ptr<AsyncRuntime> runtime;
  try {
    runtime = std::make_unique<AsyncRuntime>();
  } catch (const std::exception& e) {
    err << "internal error: cannot create the async runtime for the " << chosen->what << ": " << e.what() << "\n";
    return 101;
  }
  Result<std::string> result = (tools.*(chosen->tool))(args, *runtime);
  runtime->shutdown();

  if (!result) {
    err << chosen->failure_prefix << result.error().message << "\n";
    return 1;
  }
  out << chosen->success_prefix << *result << "\n";
  return 0;
}

int run(const CliArgs& args, const std::vector<std::string>& raw_args) {
  // Evaluation launches run their tool and end; they build nothing of the application.
  auto tools = make_evaluation_tools();
  if (auto status = run_evaluation(args, *tools, std::cout, std::cerr)) return *status;

  // One instance per user. Decided before anything else starts, the log included, so a
  // launch that only hands over its arguments never opens the first one's log.
  std::unique_ptr<framework::SingleInstance> instance;
  std::optional<std::string> instance_warning;
  std::optional<std::string> instance_note;
  {
    std::error_code cwd_error;
    auto cwd = std::filesystem::current_path(cwd_error);
    auto claim = framework::SingleInstanceClaim::claim(
        framework::single_instance_folders(paths::kAppIdentifier, instance_system_root()), {raw_args, cwd.string()});
    if (!claim) {
      // No folder can hold the lock, so whether another instance runs cannot be known.
      // Refusing to start would leave the user without the application for good; it
      // starts, and says what it could not make sure of.
      instance_warning = "Single instance unavailable: " + claim.error().message +
                         "; another Quillora may be running on the same data";
      std::cerr << *instance_warning << "\n";
    } else if (!claim->instance) {
      // Another process holds the lock: it took the launch, or this launch ends all the
      // same, saying why: a second instance never starts on the same data.
      if (claim->refused) {
        refuse_second_launch("Quillora is already running; this launch was not handed to it: " + *claim->refused);
        return 1;
      }
      if (!claim->unanswered) return 0;
      refuse_second_launch("Quillora is already running but does not answer (" + *claim->unanswered + ")");
      return 1;
    } else {
      instance = std::move(claim->instance);
      if (claim->warning) instance_warning = "Single instance without a socket: " + *claim->warning;
      if (!claim->passed_over.empty()) {
        std::string reasons;
        if (!std::getenv("XDG_RUNTIME_DIR")) reasons = "XDG_RUNTIME_DIR is not set";
        for (const auto& reason : claim->passed_over) reasons += (reasons.empty() ? "" : "; ") + reason;
        instance_note = "Single instance in " + claim->folder.string() + " (" + reasons + ")";
      }
    }
  }

  // The user's keys are watched from here on, before the heavy part of the start: a
  // shortcut pressed before it is registered reaches no grab, and would go unseen.
  auto early_presses = platform::linux_x11::watch_early_presses();
  const auto watching_after = process_age();

  // The display is opened only here, on the way to the application.
  if (Status display = framework::gtk::initialize_gtk(automation_requested()); !display) {
    std::cerr << "error: " << display.error().message << "\n";
    return 1;
  }

  // The data folder is this instance's too, unless an instance of another session (another
  // display, another runtime folder) runs on it: that one takes the launch, and this
  // display is told where it is, for the window opens there.
  if (instance) {
    std::error_code cwd_error;
    auto cwd = std::filesystem::current_path(cwd_error);
    const char* display = std::getenv("DISPLAY");
    auto data = instance->claim_data_folder({paths::app_data_dir(), display ? display : ""}, {raw_args, cwd.string()});
    if (data.warning && !instance_warning)
      instance_warning = "Single instance without the data folder's lock: " + *data.warning +
                         "; a Quillora of another session may run on the same data";
    if (data.elsewhere) {
      instance.reset();
      const std::string where = data.elsewhere->empty() ? std::string("in another session")
                                                         : "on display " + *data.elsewhere;
      std::string said = "Quillora is already running " + where + " with the same data. Its window opened there.";
      if (data.refused) said = "Quillora is already running " + where + "; this launch was not handed to it: " + *data.refused;
      if (data.unanswered)
        said = "Quillora is already running " + where + " with the same data, but does not answer (" + *data.unanswered + ").";
      const bool handed = !data.refused && !data.unanswered;
      if (handed) {
        std::cerr << said << "\n";
      } else {
        refuse_second_launch(said);
      }
      framework::gtk::show_message_and_wait("Quillora", said, std::chrono::seconds(60));
      return handed ? 0 : 1;
    }
  }

  // A data folder that cannot be written ends the start here, told on the display: the
  // hand-over above came first, for an instance elsewhere may run on it.
  if (auto refusal = data_folder_refusal(paths::app_data_dir())) {
    const std::string said = data_folder_refusal_text(paths::app_data_dir(), *refusal,
                                                      speaks_french(paths::app_data_dir()));
    std::cerr << said << "\n";
    framework::gtk::show_message_and_wait("Quillora", said, std::chrono::seconds(300));
    return 1;
  }

  // The console's filter; a warning about a bad value waits until logging runs.
  auto console = log::console_filter_from_env(kLogFilterVariable, std::getenv(kLogFilterVariable));

  // The pages' command set, and the runtime its asynchronous commands run on; the
  // runtime outlives the application.
  auto command_table = commands::build_command_table();
  if (!command_table) {
    log::error(log::kAppTarget, "Application failed to build: {}", command_table.error().message);
    return 0;
  }
  std::unique_ptr<AsyncRuntime> async_runtime;
  try {
    async_runtime = std::make_unique<AsyncRuntime>();
  } catch (const std::exception& e) {
    std::cerr << "internal error: cannot create the async runtime of the application: " << e.what() << "\n";
    return 101;
  }

  framework::AppBuilder builder({.use_default_main_context = true, .handle_termination_signals = true});
  for (auto& facility :
       build_facilities(std::move(console.filter), std::move(console.warning), deep_links_in_arguments(raw_args)))
    builder.add_facility(std::move(facility));
  builder.page_load_handler(handle_page_load);
  builder.page_listen_handler(handle_page_listen);
  builder.manage(std::make_shared<CliArgs>(args));
  // Detached work of the subsystems (shortcut registration tasks) runs on the runtime,
  // which outlives the application.
  builder.manage(std::shared_ptr<Executor>(&async_runtime->tasks(), [](Executor*) {}));
  // The runtime itself, for the commands that hand blocking work (file decoding, engine
  // and model calls) to its blocking pool instead of holding a task thread.
  builder.manage(std::shared_ptr<AsyncRuntime>(async_runtime.get(), [](AsyncRuntime*) {}));
  // Only under the test switch may the tests serve the model downloads themselves.
  SetupFlags setup_flags{args.start_hidden, args.no_tray, args.debug,
                         config::model_asset_origin(automation_requested(), std::getenv(config::kTestModelAssetsVariable),
                                                    models::kDefaultModelAssetOrigin),
                         automation_requested()};
  builder.setup([flags = std::move(setup_flags)](framework::App& app) {
    return setup_step(app, flags);
  });
  builder.window_event_handler(handle_window_event);
  builder.invoke_handler(commands::make_invoke_handler(*command_table, async_runtime->tasks()));
  builder.facility_access(config::facility_refusal);
  builder.page_event_access(config::page_event_refusal);

  // Only under the test switch may the tests give the program an account service of
  // theirs. The pages and the backend use the same one; empty, there is none.
  std::string account_service =
      config::account_service_address(automation_requested(), std::getenv(config::kTestAccountServiceVariable));
  settings::use_account_service(account_service);
  auto manifest = build_manifest_on_large_stack(std::move(account_service));
  if (auto* status = std::get_if<int>(&manifest)) return *status;

  auto app = builder.build(std::move(std::get<framework::AppManifest>(manifest)));
  if (!app) {
    log::error(log::kAppTarget, "Application failed to build: {}", app.error().message);
    return 0;
  }

  if (early_presses) {
    (*app)->manage<platform::EarlyPresses>(early_presses);
    if (watching_after)
      log::info(log::kAppTarget, "[startup] the keys are watched from {} ms after the process started",
                watching_after->count());
  } else {
    log::warn(log::kAppTarget, "[startup] the keys cannot be watched before the shortcuts exist (no X display with "
              "XInput 2): a shortcut pressed before then goes unseen");
  }
  if (instance_note) log::info(log::kAppTarget, "{}", *instance_note);
  if (instance_warning) log::warn(log::kAppTarget, "{}", *instance_warning);
  if (instance) {
    std::weak_ptr<framework::App> weak = *app;
    instance->listen([weak](framework::SecondInstance launch) {
      auto owner = weak.lock();
      if (!owner) return;
      owner->run_on_main([weak, launch = std::move(launch)] {
        if (auto target = weak.lock()) handle_second_instance(*target, launch);
      });
    });
  }

  framework::gtk::HostOptions host_options;
  host_options.allow_automation = automation_requested();
  host_options.data_directory = (paths::app_data_dir() / "webview").string();
  host_options.cache_directory = (paths::app_data_dir() / "webview-cache").string();
  auto host = framework::gtk::WindowHost::attach(*app, std::move(host_options));
  if (!host) {
    log::error(log::kAppTarget, "Application failed to build: {}", host.error().message);
    return 0;
  }
  // The framework's clipboard facility: pastes, the tray's copy, the glossary watcher.
  (*app)->manage<framework::Clipboard>(std::make_shared<framework::gtk::GtkClipboard>(*app));

  int code = (*app)->run(handle_run_event);
  auto relaunch_on_restart = [&] {
    if (code != framework::kRestartExitCode) return;
    if (Status relaunched = framework::relaunch_self(raw_args); !relaunched)
      std::cerr << relaunched.error().message << "\n";
  };
  // A model load left unfinished at the end (its unfinished cache already removed, the
  // log closed): the process ends now instead of waiting for the load's thread.
  if (MODEL_LOAD_ABANDONED.load()) {
    relaunch_on_restart();
    std::cerr.flush();
    std::_Exit(code);
  }
  stop_session_glossary_watcher(**app);
  async_runtime->shutdown();
  relaunch_on_restart();
  return code;
}

}  // namespace quillora::shell
