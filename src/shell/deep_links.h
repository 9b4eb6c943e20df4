#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/single_instance.h"
#include "shell/callback_url.h"

// Second launches and sign-in callback links.
namespace quillora::shell {

inline constexpr std::string_view kDeepLinkAuthEvent = page_events::kDeepLinkAuth.name;
inline constexpr std::string_view kDeepLinkNewUrlEvent = page_events::kDeepLinkNewUrl.name;

// The running instance's answer to a second launch. Runs on the main thread.
void handle_second_instance(framework::App& app, const framework::SecondInstance& launch);

// The listener of "deep-link://new-url" (payload: a JSON array of URL texts).
void handle_deep_link_url(framework::App& app, const framework::Event& event);

// The links this launch was started with (the arguments after the program path that are
// URLs of the application's scheme), kept by the deep-link facility until the
// application listens for "deep-link://new-url".
class LaunchDeepLinks {
 public:
  explicit LaunchDeepLinks(std::vector<std::string> urls) : urls_(std::move(urls)) {}
  // The first call sends the kept links as one "deep-link://new-url" event (none when
  // there were none); later calls send nothing.
  void deliver(framework::App& app);

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

std::vector<std::string> deep_links_in_arguments(const std::vector<std::string>& args);

// The deep-link facility: registers the launch's own links as `LaunchDeepLinks`.
std::unique_ptr<framework::Facility> make_deep_link_facility(std::vector<std::string> launch_links);

// Installs `handle_deep_link_url` for "deep-link://new-url", then delivers the links
// the launch itself carried.
void listen_for_deep_link_urls(framework::App& app);

}  // namespace quillora::shell
