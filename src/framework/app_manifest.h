#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillora::framework {

class AssetTable;

// What the program is built with: its identity, the pages compiled into it and what
// they are served with. Grows with the window and page layers.
struct AppManifest {
  std::string identifier;
  std::string product_name;
  // The pages compiled into the program and the policy sent with every page.
  const AssetTable* assets = nullptr;
  std::string content_security_policy = {};
  // Placeholders in the HTML pages and the texts they are served with.
  std::vector<std::pair<std::string, std::string>> page_values = {};
};

}  // namespace quillora::framework
