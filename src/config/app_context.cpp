#include "config/app_context.h"

#include "core/paths.h"

namespace quillora::config {

framework::AppContext build_application_context() {
  framework::AppContext context;
  context.identifier = std::string(paths::kAppIdentifier);
  context.product_name = std::string(paths::kProductName);
  return context;
}

}  // namespace quillora::config
