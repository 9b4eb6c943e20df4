#include "speech/onnx_session.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"

namespace quillora::speech {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOrtLogTarget = "quillora_app_lib::speech::onnxruntime";

void ORT_API_CALL forward_ort_log(void*, OrtLoggingLevel severity, const char* category, const char*,
                                 const char* code_location, const char* message) {
  log::Level level = log::Level::debug;
  switch (severity) {
    case ORT_LOGGING_LEVEL_FATAL:
    case ORT_LOGGING_LEVEL_ERROR: level = log::Level::error; break;
    case ORT_LOGGING_LEVEL_WARNING: level = log::Level::warn; break;
    case ORT_LOGGING_LEVEL_INFO: level = log::Level::debug; break;
    default: level = log::Level::trace; break;
  }
  // Writing the optimised-model cache always warns that the file may hold optimisations
  // for this processor only: the cache's name carries the processor's features, so
  // another processor never opens it. Not a problem to show as one.
  if (level == log::Level::warn && message &&
      std::string_view(message).starts_with("Serializing optimized model with Graph Optimization level greater"))
    level = log::Level::info;
  log::at(level, kOrtLogTarget, "[{}] {} ({})", category ? category : "", message ? message : "",
          code_location ? code_location : "");
}

struct ProviderEntry {
  std::string_view name;           // ours
  std::string_view ort_name;       // as GetAvailableProviders() lists it
  std::string_view register_name;  // as SessionOptions::AppendExecutionProvider takes it
  std::array<std::pair<std::string_view, std::string_view>, 1> option;  // empty key: none
};

constexpr std::array<ProviderEntry, 7> kProviders{{
    {"cpu", "CPUExecutionProvider", "", {{{"", ""}}}},
    {"directml", "DmlExecutionProvider", "DML", {{{"", ""}}}},
    {"qnn", "QNNExecutionProvider", "QNN", {{{"", ""}}}},
    {"openvino", "OpenVINOExecutionProvider", "OpenVINO", {{{"", ""}}}},
    {"openvino-npu", "OpenVINOExecutionProvider", "OpenVINO", {{{"device_type", "NPU"}}}},
    {"openvino-gpu", "OpenVINOExecutionProvider", "OpenVINO", {{{"device_type", "GPU"}}}},
    {"xnnpack", "XnnpackExecutionProvider", "XNNPACK", {{{"", ""}}}},
}};

const ProviderEntry* find_provider(std::string_view name) {
  for (const auto& entry : kProviders) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// FNV-1a: a stable 64-bit digest for cache file names (no security role).
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

Result<std::string> cache_key(const fs::path& model_path, std::string_view provider, bool weights_apart) {
  std::error_code ec;
  const auto size = fs::file_size(model_path, ec);
  if (ec) return fail(fmt::format("{}: cannot read file: {}", model_path.string(), ec.message()));
  const auto mtime = fs::last_write_time(model_path, ec);
  if (ec) return fail(fmt::format("{}: cannot read file time: {}", model_path.string(), ec.message()));
  // Optimised graphs may use kernels laid out for this processor's vector width.
  const std::string cpu = fmt::format("avx2={},avx512f={},fma={}", __builtin_cpu_supports("avx2") != 0,
                                      __builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("fma") != 0);
  std::string material = fmt::format("{}|{}|{}|{}|{}|{}", model_path.filename().string(), size,
                                     mtime.time_since_epoch().count(), Ort::GetVersionString(), provider, cpu);
  if (weights_apart) material += "|weights-apart";
  return fmt::format("{:016x}", fnv1a(material));
}

// The optimised-model cache's names: the graph "<stem>.<key>.optimized.onnx", the weights
// file beside it "<graph>.weights" and the graph while it is written "<graph>.tmp".
constexpr std::string_view kCacheGraphSuffix = ".optimized.onnx";
constexpr std::string_view kCacheWeightsSuffix = ".weights";
constexpr std::string_view kCacheTempSuffix = ".tmp";

bool is_cache_graph_name(std::string_view name) { return name.ends_with(kCacheGraphSuffix); }
// `name` without `suffix` when it ends with it and names a cache graph then, else empty.
std::string_view cache_graph_before(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return {};
  const std::string_view graph = name.substr(0, name.size() - suffix.size());
  return is_cache_graph_name(graph) ? graph : std::string_view();
}

fs::path cache_graph_file(const fs::path& dir, const fs::path& model_path, const std::string& key) {
  return dir / (model_path.stem().string() + "." + key + std::string(kCacheGraphSuffix));
}
// The name of the weights file beside an optimised-model cache file.
fs::path weights_file_of(const fs::path& cache_file) {
  return fs::path(cache_file.string() + std::string(kCacheWeightsSuffix));
}
fs::path temp_file_of(const fs::path& cache_file) {
  return fs::path(cache_file.string() + std::string(kCacheTempSuffix));
}

// The graph written under its temporary name and the weights file beside it, after a
// write that did not complete.
void remove_unfinished_cache(const fs::path& temp, const fs::path& cache_file) {
  std::error_code ec;
  fs::remove(temp, ec);
  fs::remove(weights_file_of(cache_file), ec);
}

// Creates `path` empty (or empties it), only for the owner.
Status create_empty_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  ::close(fd);
  return ok();
}

void remove_stale_cache_files(const fs::path& dir, const std::string& stem, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (it->path() == keep || it->path() == weights_file_of(keep)) continue;
    const bool weights = !cache_graph_before(name, kCacheWeightsSuffix).empty();
    if (name.starts_with(stem + ".") && (is_cache_graph_name(name) || weights)) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

Result<Ort::SessionOptions> options_for(const RuntimeOptions& options, const std::string& provider) {
  auto built = configure_session_builder(
      Ort::SessionOptions{},
      SessionChoice{options.intra_op_threads, options.inter_op_threads, provider}, options.intra_op_spin_us);
  if (!built) return built;
  const MemoryOptions& memory = options.memory;
  try {
    if (!memory.cpu_arena) built->DisableCpuMemArena();
    if (memory.memory_pattern) built->EnableMemPattern();
    if (!memory.prepacking) built->AddConfigEntry("session.disable_prepacking", "1");
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("memory options: {}", e.what()));
  }
  return built;
}

Result<std::unique_ptr<Ort::Session>> open_session(const fs::path& path, const Ort::SessionOptions& options) {
  try {
    return std::make_unique<Ort::Session>(ort_env(), path.c_str(), options);
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  }
}

std::vector<TensorSpec> describe(size_t count, auto name_of, auto type_info_of) {
  std::vector<TensorSpec> specs;
  Ort::AllocatorWithDefaultOptions allocator;
  for (size_t i = 0; i < count; ++i) {
    TensorSpec spec;
    spec.name = name_of(i, allocator).get();
    Ort::TypeInfo info = type_info_of(i);
    if (info.GetONNXType() == ONNX_TYPE_TENSOR) {
      auto tensor = info.GetTensorTypeAndShapeInfo();
      spec.type = tensor.GetElementType();
      spec.shape = tensor.GetShape();
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

Status expect_tensor(const TensorSpec* spec, const fs::path& file, std::string_view kind, std::string_view name,
                     ONNXTensorElementDataType type, std::optional<size_t> rank) {
  const auto file_name = file.filename().string();
  if (!spec) return fail(fmt::format("{}: the model has no {} named \"{}\"", file_name, kind, name));
  if (spec->type != type) {
    return fail(fmt::format("{}: {} \"{}\" is {}, expected {}", file_name, kind, name, element_type_name(spec->type),
                            element_type_name(type)));
  }
  if (rank && spec->shape.size() != *rank) {
    return fail(fmt::format("{}: {} \"{}\" has shape {}, expected {} dimensions", file_name, kind, name,
                            shape_text(spec->shape), *rank));
  }
  return ok();
}

// The providers in the order asked, with the CPU last when it is not asked for.
std::vector<std::string> provider_order(const RuntimeOptions& options) {
  std::vector<std::string> order = options.providers;
  if (std::find(order.begin(), order.end(), "cpu") == order.end()) order.push_back("cpu");
  return order;
}

// One model's attempt on one execution provider, with the options its session runs on.
struct ProviderAttempt {
  const fs::path& model_path;
  const RuntimeOptions& options;
  const std::string& provider;
  const Ort::SessionOptions& session_options;
  std::string file_name;
  // Why the optimised model could not be written, in the engine's or the system's words;
  // the caller says it once for the whole load.
  std::string cache_error;

  void cache_failed(std::string why) {
    log::debug(kLogTarget, "[speech] no optimised-model cache for {}: {}", file_name, why);
    cache_error = std::move(why);
  }
  CreatedSession created(std::unique_ptr<Ort::Session> session, bool from_cache, std::string cache_not_written) const {
    return CreatedSession{std::move(session), provider, from_cache, std::move(cache_not_written)};
  }
};

// The optimised-model cache file of this model and provider, its folder created; none
// when no cache is asked for or the folder cannot be made.
std::optional<fs::path> prepare_cache_file(ProviderAttempt& attempt) {
  const RuntimeOptions& options = attempt.options;
  if (!options.cache_dir) return std::nullopt;
  auto key = cache_key(attempt.model_path, attempt.provider, options.memory.cache_weights_apart);
  if (!key) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*options.cache_dir, ec);
  if (ec) {
    attempt.cache_failed(fmt::format("cannot create {}: {}", options.cache_dir->string(), ec.message()));
    return std::nullopt;
  }
  return cache_graph_file(*options.cache_dir, attempt.model_path, *key);
}

// The session from a cache file an earlier load wrote; an unusable one is removed.
std::optional<CreatedSession> open_from_cache(const ProviderAttempt& attempt, const fs::path& cache_file) {
  std::error_code ec;
  if (!fs::is_regular_file(cache_file, ec)) return std::nullopt;
  auto cached = open_session(cache_file, attempt.session_options);
  if (cached) {
    log::debug(kLogTarget, "[speech] {} loaded from the optimised-model cache on {}", attempt.file_name,
               attempt.provider);
    return attempt.created(std::move(*cached), true, {});
  }
  log::warn(kLogTarget, "[speech] optimised-model cache file {} unusable, rebuilding: {}", cache_file.string(),
            cached.error().message);
  fs::remove(cache_file, ec);
  return std::nullopt;
}

// Session options that write the optimised model to `temp`, once the folder has shown
// it can be written.
Result<Ort::SessionOptions> cache_writing_options(ProviderAttempt& attempt, const fs::path& cache_file,
                                                  const fs::path& temp) {
  auto writing_options = options_for(attempt.options, attempt.provider);
  if (!writing_options) return writing_options;
  writing_options->SetOptimizedModelFilePath(temp.c_str());
  // The weights file is named relative to the graph file, which keeps its final
  // name's stem: the graph is renamed into place, the weights file is not.
  // A weights file left by an earlier build is replaced, never written over: a
  // session may still map it.
  remove_unfinished_cache(temp, cache_file);
  // A folder that cannot be written is found here, before the runtime optimises the
  // whole model only to fail at its first write.
  if (auto created = create_empty_file(temp); !created) {
    attempt.cache_failed(created.error().message);
    return tl::unexpected(created.error());
  }
  if (attempt.options.memory.cache_weights_apart) {
    writing_options->AddConfigEntry("session.optimized_model_external_initializers_file_name",
                                    weights_file_of(cache_file).filename().c_str());
    writing_options->AddConfigEntry("session.optimized_model_external_initializers_min_size_in_bytes", "1024");
  }
  return writing_options;
}

// The session that wrote the cache holds its weights in the heap; one opened from the
// cache maps them, so the first load costs no more memory than the later ones.
Result<CreatedSession> reopen_from_written_cache(const ProviderAttempt& attempt, const fs::path& cache_file,
                                                 std::unique_ptr<Ort::Session> writer) {
  writer.reset();
  if (auto mapped = open_session(cache_file, attempt.session_options)) {
    log::debug(kLogTarget, "[speech] {} optimised into the cache on {} and opened from it", attempt.file_name,
               attempt.provider);
    return attempt.created(std::move(*mapped), false, {});
  }
  auto session = open_session(attempt.model_path, attempt.session_options);
  if (!session) return tl::unexpected(session.error());
  return attempt.created(std::move(*session), false, attempt.cache_error);
}

// Optimises the model into the cache and returns its session; nothing when the cache
// could not be written (the model's own file is opened then), an error when the model
// cannot be opened again on this provider.
std::optional<Result<CreatedSession>> write_cache_and_open(ProviderAttempt& attempt, const fs::path& cache_file) {
  const fs::path temp = temp_file_of(cache_file);
  auto writing_options = cache_writing_options(attempt, cache_file, temp);
  if (!writing_options) return std::nullopt;
  auto session = open_session(attempt.model_path, *writing_options);
  if (!session) {
    // A write that failed half-way (a full disk) leaves nothing behind.
    remove_unfinished_cache(temp, cache_file);
    attempt.cache_failed(fmt::format("writing {} failed: {}", temp.string(), session.error().message));
    return std::nullopt;
  }
  std::error_code ec;
  fs::rename(temp, cache_file, ec);
  if (ec) {
    attempt.cache_failed(fmt::format("cannot rename {}: {}", temp.string(), ec.message()));
    remove_unfinished_cache(temp, cache_file);
  } else {
    remove_stale_cache_files(*attempt.options.cache_dir, attempt.model_path.stem().string(), cache_file);
    if (attempt.options.memory.cache_weights_apart)
      return reopen_from_written_cache(attempt, cache_file, std::move(*session));
  }
  return attempt.created(std::move(*session), false, attempt.cache_error);
}

// The session on one provider: from the cache, written into it, or from the model's own file.
Result<CreatedSession> create_on_provider(ProviderAttempt& attempt) {
  if (const auto cache_file = prepare_cache_file(attempt)) {
    if (auto cached = open_from_cache(attempt, *cache_file)) return std::move(*cached);
    if (auto written = write_cache_and_open(attempt, *cache_file)) return std::move(*written);
  }
  auto session = open_session(attempt.model_path, attempt.session_options);
  if (session) return attempt.created(std::move(*session), false, attempt.cache_error);
  log::warn(kLogTarget, "[speech] {} could not be loaded on {}: {}", attempt.file_name, attempt.provider,
            session.error().message);
  return tl::unexpected(session.error());
}

}  // namespace

Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quillora", forward_ort_log, nullptr);
  return env;
}

std::optional<std::string> onnxruntime_provider_name(std::string_view provider) {
  const auto* entry = find_provider(provider);
  if (!entry) return std::nullopt;
  return std::string(entry->ort_name);
}

bool provider_available(std::string_view provider) {
  const auto* entry = find_provider(provider);
  if (!entry) return false;
  const auto available = Ort::GetAvailableProviders();
  return std::find(available.begin(), available.end(), entry->ort_name) != available.end();
}

Result<Ort::SessionOptions> configure_session_builder(Ort::SessionOptions options, const SessionChoice& choice,
                                                      std::optional<int> intra_op_spin_us) {
  const auto* entry = find_provider(choice.execution_provider);
  if (!entry) return fail(fmt::format("unknown execution provider \"{}\"", choice.execution_provider));
  if (choice.intra_op_threads < 0 || choice.inter_op_threads < 0) {
    return fail(fmt::format("invalid thread counts {} and {}", choice.intra_op_threads, choice.inter_op_threads));
  }
  if (intra_op_spin_us && *intra_op_spin_us <= 0) return fail(fmt::format("invalid spin time {} us", *intra_op_spin_us));
  try {
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(choice.intra_op_threads);
    options.SetInterOpNumThreads(choice.inter_op_threads);
    options.DisableMemPattern();
    if (intra_op_spin_us) {
      // A pool whose threads sleep between the operators of a run pays a wake-up for
      // each parallel operator, which on a model of many small operators (the encoder)
      // is a large share of the run. Spinning is bounded, and stops when the run returns,
      // so an idle program burns nothing.
      options.AddConfigEntry("session.intra_op.allow_spinning", "1");
      options.AddConfigEntry("session.intra_op.spin_duration_us", std::to_string(*intra_op_spin_us).c_str());
      options.AddConfigEntry("session.force_spinning_stop", "1");
    } else {
      options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    }
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    if (!entry->register_name.empty()) {
      if (!provider_available(entry->name)) {
        return fail(fmt::format("execution provider \"{}\" is not offered by the ONNX Runtime in use", entry->name));
      }
      std::unordered_map<std::string, std::string> provider_options;
      for (const auto& [key, value] : entry->option) {
        if (!key.empty()) provider_options.emplace(key, value);
      }
      options.AppendExecutionProvider(std::string(entry->register_name), provider_options);
    }
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("execution provider \"{}\": {}", entry->name, e.what()));
  }
  return options;
}

void release_freed_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

Ort::RunOptions run_options_for(const MemoryOptions& memory) {
  Ort::RunOptions run;
  if (memory.cpu_arena && memory.shrink_arena_after_run)
    run.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
  return run;
}

StopWatch terminate_on_stop(StopSignal* signal, Ort::RunOptions& run) {
  OrtRunOptions* raw = run;
  return StopWatch(signal, [raw] {
    // Never fails for options that exist; a status would only say so.
    if (OrtStatus* status = Ort::GetApi().RunOptionsSetTerminate(raw)) Ort::GetApi().ReleaseStatus(status);
  });
}

Status require_model_file(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  const auto status = fs::status(dir / name, ec);
  switch (status.type()) {
    case fs::file_type::regular:
      return ok();
    case fs::file_type::not_found:
      return fail(fmt::format("{}: file not found in {}", name, dir.string()));
    case fs::file_type::none:
      return fail(fmt::format("{}: cannot be examined in {}: {}", name, dir.string(), ec.message()));
    default:
      return fail(fmt::format("{}: not a file in {}", name, dir.string()));
  }
}

Result<CreatedSession> create_session(const fs::path& model_path, const RuntimeOptions& options) {
  const auto file_name = model_path.filename().string();
  if (auto present = require_model_file(model_path.parent_path(), file_name); !present)
    return tl::unexpected(present.error());

  std::string last_error;
  for (const auto& provider : provider_order(options)) {
    if (provider != "cpu" && !provider_available(provider)) {
      log::info(kLogTarget, "[speech] execution provider \"{}\" is not available in this build; skipped for {}",
                provider, file_name);
      continue;
    }
    auto session_options = options_for(options, provider);
    if (!session_options) {
      log::warn(kLogTarget, "[speech] execution provider \"{}\" skipped for {}: {}", provider, file_name,
                session_options.error().message);
      last_error = session_options.error().message;
      continue;
    }
    ProviderAttempt attempt{model_path, options, provider, *session_options, file_name, {}};
    auto created = create_on_provider(attempt);
    if (created) return created;
    last_error = created.error().message;
  }
  return fail(fmt::format("{}: cannot be loaded: {}", file_name, last_error));
}

void remove_unfinished_cache_files(const fs::path& cache_dir) {
  std::error_code ec;
  std::vector<fs::path> unfinished;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temp_graph = !cache_graph_before(name, kCacheTempSuffix).empty();
    const std::string_view weights_graph = cache_graph_before(name, kCacheWeightsSuffix);
    const bool orphan_weights =
        !weights_graph.empty() && !fs::exists(it->path().parent_path() / std::string(weights_graph));
    if (temp_graph || orphan_weights) unfinished.push_back(it->path());
  }
  for (const auto& path : unfinished) fs::remove(path, ec);
}

const TensorSpec* ModelSignature::input(std::string_view name) const {
  for (const auto& spec : inputs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

const TensorSpec* ModelSignature::output(std::string_view name) const {
  for (const auto& spec : outputs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

ModelSignature describe_model(const Ort::Session& session) {
  ModelSignature sig;
  sig.inputs = describe(
      session.GetInputCount(), [&](size_t i, auto& a) { return session.GetInputNameAllocated(i, a); },
      [&](size_t i) { return session.GetInputTypeInfo(i); });
  sig.outputs = describe(
      session.GetOutputCount(), [&](size_t i, auto& a) { return session.GetOutputNameAllocated(i, a); },
      [&](size_t i) { return session.GetOutputTypeInfo(i); });
  return sig;
}

std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED: return "not a tensor";
    default: return fmt::format("element type {}", static_cast<int>(type));
  }
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  return text + "]";
}

Status expect_input(const ModelSignature& sig, const fs::path& file, std::string_view name,
                    ONNXTensorElementDataType type, std::optional<size_t> rank) {
  return expect_tensor(sig.input(name), file, "input", name, type, rank);
}

Status expect_output(const ModelSignature& sig, const fs::path& file, std::string_view name,
                     ONNXTensorElementDataType type, std::optional<size_t> rank) {
  return expect_tensor(sig.output(name), file, "output", name, type, rank);
}

}  // namespace quillora::speech
