// Speech engine memory benchmark: what a loaded model costs in resident memory, and what
// ONNX Runtime's session options change about it.
//   speech_memory_bench --model-dir DIR [--diarizer FILE] [--variants a,b]
// For the Parakeet folder: weights on disk, then resident memory after the load (from the
// optimised-model cache, as every start after the first), after one 5 s and one 60 s
// recognition and after the unload, with the load and recognition times. Each session
// variant runs in a process of its own (a fresh heap), one after the other in one run:
//
//   today            the program's options before this benchmark existed
//   arena-off        no CPU memory arena
//   arena-shrink     the arena gives its free chunks back after every run
//   mem-pattern      planned activation buffers
//   no-prepack       weights not re-laid out at load
//   mapped           the optimised-model cache keeps its weights in a file, mapped
//   mapped-no-prepack  both
//   no-cache         no optimised-model cache (the graph is optimised at every load)
//   heap-trim        the C heap gives back what the load and the unload freed
//   mapped-trim      mapped and heap-trim
//   program          what the program now uses
//
// With --diarizer the same figures for the Sortformer diarizer (its 5 s and 60 s runs).
// Resident: RSS and its anonymous part (heap, arena) from /proc/self/smaps_rollup; file
// pages of mapped weights count in RSS but not in the anonymous part. Times depend on
// the machine's load: on a busy machine read them as upper bounds.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "speech/parakeet_engine.h"
#include "speech/sortformer_diarizer.h"

namespace quillora::speech {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Resident {
  double rss_mb = 0, anon_mb = 0;
};

Resident resident() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  Resident r;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "Rss:") r.rss_mb = kib / 1024.0;
    if (key == "Anonymous:") r.anon_mb = kib / 1024.0;
  }
  return r;
}

std::vector<float> speech_like(double seconds) {
  std::vector<float> audio(static_cast<size_t>(seconds * kSampleRate));
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (size_t i = 0; i < audio.size(); ++i)
    audio[i] = 0.2f * std::sin(0.05f * static_cast<float>(i % 16000)) + noise(rng);
  return audio;
}

struct Variant {
  const char* name;
  MemoryOptions memory;
  bool cache = true;
};

std::vector<Variant> variants() {
  MemoryOptions today;
  today.cpu_arena = true;
  today.shrink_arena_after_run = false;
  today.memory_pattern = false;
  today.prepacking = true;
  today.cache_weights_apart = false;
  today.release_freed_heap = false;
  auto with = [&](auto change) {
    MemoryOptions m = today;
    change(m);
    return m;
  };
  return {
      {"today", today},
      {"arena-off", with([](MemoryOptions& m) { m.cpu_arena = false; })},
      {"arena-shrink", with([](MemoryOptions& m) { m.shrink_arena_after_run = true; })},
      {"mem-pattern", with([](MemoryOptions& m) { m.memory_pattern = true; })},
      {"no-prepack", with([](MemoryOptions& m) { m.prepacking = false; })},
      {"mapped", with([](MemoryOptions& m) { m.cache_weights_apart = true; })},
      {"mapped-no-prepack", with([](MemoryOptions& m) {
         m.cache_weights_apart = true;
         m.prepacking = false;
       })},
      {"no-cache", today, false},
      {"heap-trim", with([](MemoryOptions& m) { m.release_freed_heap = true; })},
      {"mapped-trim", with([](MemoryOptions& m) {
         m.cache_weights_apart = true;
         m.release_freed_heap = true;
       })},
      {"program", MemoryOptions{}},
  };
}

// key=value pairs on one line, read back by the parent.
void report(const std::map<std::string, double>& figures) {
  for (const auto& [k, v] : figures) std::printf("%s=%.3f ", k.c_str(), v);
  std::printf("\n");
}

int run_engine_variant(const fs::path& model_dir, const Variant& variant) {
  char pattern[] = "/tmp/quillora-memory-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path cache = pattern;
  ParakeetEngineOptions options = default_engine_options();
  options.runtime.memory = variant.memory;
  if (variant.cache) options.runtime.cache_dir = cache;
  std::map<std::string, double> figures;
  // The cache is made by an earlier process, as by the first start ever.
  if (variant.cache) {
    pid_t child = fork();
    if (child == 0) _exit(ParakeetTdtEngine::load(model_dir, options) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  const auto audio5 = speech_like(5), audio60 = speech_like(60);
  figures["before"] = resident().rss_mb;
  auto start = Clock::now();
  auto engine = ParakeetTdtEngine::load(model_dir, options);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().message.c_str());
    return 1;
  }
  figures["load_ms"] = ms_since(start);
  auto r = resident();
  figures["load_rss"] = r.rss_mb, figures["load_anon"] = r.anon_mb;
  for (auto [name, audio] : {std::pair{"r5", &audio5}, std::pair{"r60", &audio60}}) {
    start = Clock::now();
    auto out = (*engine)->recognize(*audio);
    const double took = ms_since(start);
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().message.c_str());
      return 1;
    }
    r = resident();
    figures[std::string(name) + "_ms"] = took;
    figures[std::string(name) + "_rss"] = r.rss_mb, figures[std::string(name) + "_anon"] = r.anon_mb;
  }
  // Two more 60 s runs, the faster counting: the recognition time once everything is in
  // place, less of the machine's noise.
  figures["r60b_ms"] = 1e18;
  for (int i = 0; i < 2; ++i) {
    start = Clock::now();
    if (!(*engine)->recognize(audio60)) return 1;
    figures["r60b_ms"] = std::min(figures["r60b_ms"], ms_since(start));
  }
  engine->reset();
  r = resident();
  figures["unload_rss"] = r.rss_mb, figures["unload_anon"] = r.anon_mb;
  report(figures);
  std::error_code ec;
  fs::remove_all(cache, ec);
  return 0;
}

int run_diarizer(const fs::path& model) {
  std::map<std::string, double> figures;
  figures["before"] = resident().rss_mb;
  auto start = Clock::now();
  auto diarizer = SortformerDiarizer::open(model);
  if (!diarizer) {
    std::fprintf(stderr, "%s\n", diarizer.error().message.c_str());
    return 1;
  }
  figures["load_ms"] = ms_since(start);
  auto r = resident();
  figures["load_rss"] = r.rss_mb, figures["load_anon"] = r.anon_mb;
  auto holder = std::make_unique<SortformerDiarizer>(std::move(*diarizer));
  for (auto [name, secs] : {std::pair{"r5", 5.0}, std::pair{"r60", 60.0}}) {
    const auto audio = speech_like(secs);
    start = Clock::now();
    if (!diarize_streaming(*holder, audio)) return 1;
    figures[std::string(name) + "_ms"] = ms_since(start);
    r = resident();
    figures[std::string(name) + "_rss"] = r.rss_mb, figures[std::string(name) + "_anon"] = r.anon_mb;
    reset_diarization_state(*holder);
  }
  holder.reset();
  r = resident();
  figures["unload_rss"] = r.rss_mb, figures["unload_anon"] = r.anon_mb;
  report(figures);
  return 0;
}

std::map<std::string, double> run_child(const std::vector<std::string>& args) {
  // Our own program (the shell popen starts would read its own as /proc/self/exe).
  std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  std::map<std::string, double> figures;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return figures;
  char line[4096];
  std::string text;
  while (std::fgets(line, sizeof line, pipe)) text += line;
  if (pclose(pipe) != 0) return {};
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) {
    auto eq = pair.find('=');
    if (eq != std::string::npos) figures[pair.substr(0, eq)] = std::stod(pair.substr(eq + 1));
  }
  return figures;
}

double weights_mb(const fs::path& path) {
  double bytes = 0;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::directory_iterator(path))
      if (entry.path().extension() == ".onnx") bytes += static_cast<double>(entry.file_size());
  } else {
    bytes = static_cast<double>(fs::file_size(path));
  }
  return bytes / 1024.0 / 1024.0;
}

void print_row(const std::string& name, const std::map<std::string, double>& f, double baseline_ms) {
  if (f.empty()) {
    fmt::print("{:<18} failed\n", name);
    return;
  }
  auto g = [&](const char* k) { return f.count(k) ? f.at(k) : NAN; };
  fmt::print("{:<18} {:7.0f} {:7.0f}/{:<5.0f} {:7.0f}/{:<5.0f} {:7.0f}/{:<5.0f} {:7.0f}/{:<5.0f} {:8.0f} {:8.0f}",
             name, g("load_ms"), g("load_rss"), g("load_anon"), g("r5_rss"), g("r5_anon"), g("r60_rss"),
             g("r60_anon"), g("unload_rss"), g("unload_anon"), g("r5_ms"), g("r60_ms"));
  if (f.count("r60b_ms")) fmt::print(" {:8.0f}", g("r60b_ms"));
  if (baseline_ms > 0 && f.count("r60b_ms")) fmt::print(" {:+6.1f}%", (g("r60b_ms") / baseline_ms - 1.0) * 100.0);
  fmt::print("\n");
}

void print_header(double weights, double before) {
  fmt::print("weights on disk {:.0f} MB; resident before loading {:.0f} MB\n", weights, before);
  fmt::print("{:<18} {:>7} {:>13} {:>13} {:>13} {:>13} {:>8} {:>8} {:>8} {:>7}\n", "variant", "load ms",
             "load rss/anon", "5 s rss/anon", "60 s rss/anon", "unload", "5 s ms", "60 s ms", "60 s best", "vs today");
}

}  // namespace
}  // namespace quillora::speech

int main(int argc, char** argv) {
  using namespace quillora::speech;
  CLI::App app{"Resident memory of the speech engine under ONNX Runtime's session options"};
  std::string model_dir, diarizer, variant_names, child_variant, child_diarizer;
  app.add_option("--model-dir", model_dir, "Parakeet TDT model folder");
  app.add_option("--diarizer", diarizer, "Sortformer model file");
  app.add_option("--variants", variant_names, "only these variants, comma separated");
  app.add_option("--child-variant", child_variant)->group("");
  app.add_option("--child-diarizer", child_diarizer)->group("");
  CLI11_PARSE(app, argc, argv);

  if (!child_variant.empty()) {
    for (const auto& v : variants())
      if (v.name == child_variant) return run_engine_variant(model_dir, v);
    return 2;
  }
  if (!child_diarizer.empty()) return run_diarizer(child_diarizer);

  int status = 0;
  if (!model_dir.empty()) {
    double baseline = 0;
    bool header = false;
    for (const auto& v : variants()) {
      if (!variant_names.empty() && ("," + variant_names + ",").find(std::string(",") + v.name + ",") == std::string::npos)
        continue;
      auto figures = run_child({"--model-dir", model_dir, "--child-variant", v.name});
      if (!header && !figures.empty()) {
        print_header(weights_mb(model_dir), figures["before"]);
        header = true;
      }
      if (figures.empty()) status = 1;
      if (std::string(v.name) == "today" && figures.count("r60b_ms")) baseline = figures["r60b_ms"];
      print_row(v.name, figures, baseline);
      std::fflush(stdout);
    }
  }
  if (!diarizer.empty()) {
    auto figures = run_child({"--child-diarizer", diarizer});
    fmt::print("\nSortformer diarizer ({}):\n", diarizer);
    if (!figures.empty()) print_header(weights_mb(diarizer), figures["before"]);
    print_row("program", figures, 0);
    if (figures.empty()) status = 1;
  }
  return status;
}
