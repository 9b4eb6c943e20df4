/*
 * Keeps one JSON object behind a mutex and serves it through the Store interface. Reads hand out
 * copies made under the lock, so a result stays valid while other threads change the data. set(),
 * remove() and clear() check failure_ before they touch data_.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/store.h"

namespace quillora::framework {

// A store kept in memory; every change fails with `failure` when one is set, leaving the
// values as they were.
class MemoryStore final : public Store {
 public:
  explicit MemoryStore(Json initial = Json::object()) : data_(std::move(initial)) {}

  std::optional<Json> get(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    // A key stored with a JSON null gives an optional that holds null; only an absent key gives
    // nullopt.
    return it == data_.end() ? std::nullopt : std::optional<Json>(*it);
  }
  bool has(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
  }
  Status set(std::string_view key, Json value) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    data_[std::string(key)] = std::move(value);
    return ok();
  }
  Result<bool> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    // An absent key is no failure: the result is then false.
    return data_.erase(std::string(key)) > 0;
  }
  Status clear() override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    data_ = Json::object();
    return ok();
  }
  std::vector<std::string> keys() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, v] : data_.items()) out.push_back(k);
    return out;
  }
  Json entries() const override {
    std::lock_guard lock(mutex_);
    return data_;
  }
  size_t length() const override {
    std::lock_guard lock(mutex_);
    return data_.size();
  }
  // Nothing outside data_ exists to read again, so the values stay, and a set failure does not
  // apply here.
  Status reload() override { return ok(); }

  // The failure holds for every later change until this is called with nullopt.
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }

 private:
  mutable std::mutex mutex_;
  Json data_;
  std::optional<std::string> failure_;
};

}  // namespace quillora::framework
