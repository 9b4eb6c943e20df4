/*
 * Fills the manifest from the caller's assets and account service; that one address feeds both the
 * policy and the placeholder's value, which keeps the two in step.
 */
#include "config/manifest_builder.h"

#include "config/app_config.h"
#include "core/paths.h"

namespace quillora::config {

framework::AppManifest build_app_manifest(const framework::AssetTable& assets, std::string_view account_service) {
  framework::AppManifest manifest;
  manifest.identifier = std::string(paths::kAppIdentifier);
  manifest.product_name = std::string(paths::kProductName);
  // Only a pointer is kept, so the table must outlive the manifest.
  manifest.assets = &assets;
  manifest.content_security_policy = content_security_policy(account_service);
  manifest.page_values = {{std::string(kAccountServicePlaceholder), std::string(account_service)}};
  return manifest;
}

}  // namespace quillora::config
