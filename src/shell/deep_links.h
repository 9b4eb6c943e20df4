#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/single_instance.h"
#include "shell/callback_url.h"

// Second launches and sign-in callback links.
namespace quillora::shell {

inline constexpr std::string_view kDeepLinkAuthEvent = "deep-link-auth";
inline constexpr std::string_view kDeepLinkNewUrlEvent = "deep-link://new-url";

// The running instance's answer to a second launch. Runs on the main thread.
void handle_second_instance(framework::App& app, const framework::SecondInstance& launch);

// The listener of "deep-link://new-url" (payload: a JSON array of URL texts).
void handle_deep_link_url(framework::App& app, const framework::Event& event);

}  // namespace quillora::shell
