/*
 * Keeps JSON key-value stores in memory and on disk. Reads are answered from the in-memory object,
 * while a change builds a modified copy that replaces that object only after it has been written
 * to the file. The registry checks a requested name, then opens the file or returns the store it
 * already holds for that name. Each store guards its object with its own mutex, and the helpers
 * ending in _locked expect the caller to hold it.
 */
#include "framework/store.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"

namespace quillora::framework {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::framework::store";
constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
}  // namespace

Result<std::shared_ptr<JsonFileStore>> JsonFileStore::open(std::filesystem::path file, Clock& clock) {
  std::shared_ptr<JsonFileStore> store(new JsonFileStore(std::move(file), clock));
  std::lock_guard lock(store->mutex_);
  if (auto loaded = store->load_locked(); !loaded) return tl::unexpected(loaded.error());
  return store;
}

Status JsonFileStore::load_locked() {
  std::error_code ec;
  // A failed existence check (ec set) does not count as a missing file: it goes on to the read, so
  // the store is not taken for empty by mistake.
  if (!std::filesystem::exists(file_, ec) && !ec) {
    data_ = Json::object();
    return ok();
  }
  std::string problem;
  if (auto text = read_file(file_); !text) {
    problem = text.error().message;
  } else if (auto parsed = parse_json(*text); !parsed) {
    problem = parsed.error().message;
  } else if (!parsed->is_object()) {
    problem = "the file does not hold a JSON object";
  } else {
    data_ = std::move(*parsed);
    return ok();
  }
  log::error(kTarget, "store file {} is unreadable: {}", file_.string(), problem);
  auto kept = keep_aside_unreadable(file_, clock_.now_ms());
  if (!kept) {
    // data_ is untouched here, so a failed reload leaves the values held before it.
    return fail(fmt::format("store file {} is unreadable ({}) and could not be kept aside: {}", file_.string(), problem,
                            kept.error().message));
  }
  log::warn(kTarget, "kept the unreadable store file as {}", kept->string());
  data_ = Json::object();
  return ok();
}

Status JsonFileStore::commit_locked(Json next) {
  // Writing and reading the file again recurse once per level: nothing deeper than a
  // reader takes is written.
  if (json_depth(next) > kMaxJsonDepth) {
    return fail(fmt::format("store file {}: a value nested deeper than {} levels is not saved", file_.filename().string(),
                            kMaxJsonDepth));
  }
  std::string text;
  try {
    text = next.dump(2);
  } catch (const Json::exception& e) {
    return fail(e.what());  // a string that is not UTF-8 has no JSON text
  }
  // Disk first, memory second: if the write fails, data_ still matches the last saved state.
  if (auto written = write_file_atomic(file_, text, kOwnerOnly); !written) return written;
  data_ = std::move(next);
  return ok();
}

std::optional<Json> JsonFileStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool JsonFileStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

Status JsonFileStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  // With {"a":1} held, setting b to 2 builds {"a":1,"b":2} in the copy; if the save fails, b stays
  // absent for readers.
  Json next = data_;
  next[std::string(key)] = std::move(value);
  return commit_locked(std::move(next));
}

Result<bool> JsonFileStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // An absent key returns false without touching the file; an error means the key was there but
  // the save failed.
  if (!data_.contains(key)) return false;
  Json next = data_;
  next.erase(std::string(key));
  if (auto written = commit_locked(std::move(next)); !written) return tl::unexpected(written.error());
  return true;
}

Status JsonFileStore::clear() {
  std::lock_guard lock(mutex_);
  return commit_locked(Json::object());
}

std::vector<std::string> JsonFileStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : data_.items()) out.push_back(k);
  return out;
}

Json JsonFileStore::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

size_t JsonFileStore::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

Status JsonFileStore::reload() {
  std::lock_guard lock(mutex_);
  return load_locked();
}

bool is_bare_store_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall below 0x20.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

Result<std::shared_ptr<Store>> StoreRegistry::open(std::string_view file_name) {
  // Must come before the path is joined: "../x" or an absolute path would lead out of folder_.
  if (!is_bare_store_name(file_name)) return fail(fmt::format("invalid store file name: {}", file_name));
  // Held while the file loads, so two callers cannot create separate stores for one file and
  // overwrite each other's saves. A failed open is not remembered, so the next call tries again.
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(file_name); it != open_.end()) return it->second;
  auto store = JsonFileStore::open(folder_ / std::string(file_name), clock_);
  if (!store) return tl::unexpected(store.error());
  std::shared_ptr<Store> shared = std::move(*store);
  open_.emplace(std::string(file_name), shared);
  return shared;
}

Result<std::shared_ptr<Store>> StoreRegistry::open_for_page(std::string_view file_name) {
  if (file_name == kSettingsStoreFile) return fail(fmt::format("the store {} is not open to pages", file_name));
  return open(file_name);
}

}  // namespace quillora::framework
