#include "shell/run.h"

#include "shell/learning_startup.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include "commands/command_registry.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/manifest_builder.h"
#include "config/window_capabilities.h"
#include "core/log.h"
#include "core/paths.h"
#include "framework/gtk/gtk_clipboard.h"
#include "framework/gtk/window_host.h"
#include "framework/process.h"
#include "framework/single_instance.h"
#include "models/model_manager.h"
#include "settings/builtin_entries.h"
#include "shell/compiled_pages.h"
#include "shell/deep_links.h"
#include "shell/facilities.h"
#include "shell/process_flags.h"
#include "shell/run_events.h"
#include "shell/setup.h"

namespace quillora::shell {

namespace {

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
  // launch that only hands over its arguments never touches the first one's log file.
  std::unique_ptr<framework::SingleInstance> instance;
  std::optional<std::string> instance_warning;
  if (auto folder = framework::single_instance_folder(paths::kAppIdentifier)) {
    std::error_code cwd_error;
    auto cwd = std::filesystem::current_path(cwd_error);
    auto claim = framework::SingleInstanceClaim::claim(*folder, {raw_args, cwd.string()});
    if (!claim) {
      instance_warning = "Single instance unavailable: " + claim.error().message;
    } else if (!claim->instance) {
      // Another process holds the lock: it took the launch, or it is stuck and a second
      // instance must not start on the same data.
      if (!claim->unanswered) return 0;
      std::cerr << "Quillora is already running but does not answer\n";
      return 1;
    } else {
      instance = std::move(claim->instance);
      if (claim->warning) instance_warning = "Single instance without a socket: " + *claim->warning;
    }
  } else {
    instance_warning = "Single instance unavailable: XDG_RUNTIME_DIR is not set";
  }

  // The display is opened only here, on the way to the application.
  if (Status display = framework::gtk::initialize_gtk(automation_requested()); !display) {
    std::cerr << "error: " << display.error().message << "\n";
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
                                                    models::kDefaultModelAssetOrigin)};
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
