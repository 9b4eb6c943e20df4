/*
 * Gathers identity, assets, security policy and page values into one context; policy and page
 * value take the same account_service, so the address given to the page is one it may connect to.
 */
#include "config/app_context.h"

#include "config/app_config.h"
#include "core/paths.h"

namespace quillora::config {

framework::AppContext build_application_context(const framework::AssetTable& assets, std::string_view account_service) {
  framework::AppContext context;
  context.identifier = std::string(paths::kAppIdentifier);
  context.product_name = std::string(paths::kProductName);
  // Held by pointer, so the table must outlive the context.
  context.assets = &assets;
  context.content_security_policy = content_security_policy(account_service);
  context.page_values = {{std::string(kAccountServicePlaceholder), std::string(account_service)}};
  return context;
}

}  // namespace quillora::config
