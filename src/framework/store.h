#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"

namespace quillora::framework {

// A persistent store: one JSON object of keys and values. Every change is saved at
// once; a change whose save failed is reported, and the store keeps what is on disk.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::optional<Json> get(std::string_view key) const = 0;
  virtual bool has(std::string_view key) const = 0;
  virtual Status set(std::string_view key, Json value) = 0;
  // Whether the key was there.
  virtual Result<bool> remove(std::string_view key) = 0;
  virtual Status clear() = 0;
  virtual std::vector<std::string> keys() const = 0;
  // The whole object.
  virtual Json entries() const = 0;
  virtual size_t length() const = 0;
  // Reads the file again, dropping what this copy had.
  virtual Status reload() = 0;
};

// A store kept in one JSON file. A missing file is an empty store. A file that cannot
// be read or is not a JSON object is logged, kept aside as "<name>.unreadable-<ms>" and
// the store starts empty; if it cannot be kept aside, opening fails and the file stays
// as it is. Written atomically, readable by the user alone.
class JsonFileStore final : public Store {
 public:
  static Result<std::shared_ptr<JsonFileStore>> open(std::filesystem::path file, Clock& clock = system_clock());

  std::optional<Json> get(std::string_view key) const override;
  bool has(std::string_view key) const override;
  Status set(std::string_view key, Json value) override;
  Result<bool> remove(std::string_view key) override;
  Status clear() override;
  std::vector<std::string> keys() const override;
  Json entries() const override;
  size_t length() const override;
  Status reload() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  JsonFileStore(std::filesystem::path file, Clock& clock) : file_(std::move(file)), clock_(clock) {}
  Status load_locked();
  // Writes `next` and adopts it only when the write succeeded.
  Status commit_locked(Json next);

  std::filesystem::path file_;
  Clock& clock_;
  mutable std::mutex mutex_;
  Json data_ = Json::object();
};

// The stores of the application data folder, one shared instance per file name, so
// that the backend and the pages see the same values.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path folder, Clock& clock = system_clock())
      : folder_(std::move(folder)), clock_(clock) {}

  // The store named `file_name`: a bare file name ("auth.store.json"), no folders.
  Result<std::shared_ptr<Store>> open(std::string_view file_name);
  // As open, for a name a page sent: the settings store is not one a page may open.
  Result<std::shared_ptr<Store>> open_for_page(std::string_view file_name);

 private:
  std::filesystem::path folder_;
  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> open_;
};

// Whether `name` is a bare store file name: not empty, no separators, no leading dot,
// no control characters.
bool is_bare_store_name(std::string_view name);

inline constexpr std::string_view kSettingsStoreFile = "settings_store.json";

}  // namespace quillora::framework
