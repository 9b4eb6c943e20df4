/*
 * Runs the application loop on the calling thread and the test body on a worker that the setup
 * hook starts. When the body returns, the worker asks the loop to exit, and the join then waits
 * for the thread.
 */
#include "test_support/desktop_app.h"

#include <thread>

#include <gtest/gtest.h>

#include "framework/gtk/window_host.h"
#include "shell/compiled_pages.h"

namespace quillora::test_support {

void run_desktop_app(const std::function<void(framework::App&)>& body, const DesktopAppSetup& setup) {
  framework::AppBuilder builder({.use_default_main_context = true});
  if (setup.prepare) setup.prepare(builder);
  std::thread worker;
  builder.setup([&](framework::App& app) {
    // `body` is copied into the thread but `app` is only referenced, so the join has to come
    // before the application is destroyed.
    worker = std::thread([&app, body] {
      body(app);
      app.exit(0);
    });
    return ok();
  });
  framework::AppManifest manifest{"com.quillora.test", "Quillora"};
  if (setup.windows) {
    manifest.assets = &pages::compiled_pages();
    manifest.content_security_policy = "default-src 'self'";
  }
  auto app = builder.build(manifest);
  ASSERT_TRUE(app);
  if (setup.windows) {
    ASSERT_TRUE(framework::gtk::WindowHost::attach(*app, {}));
  }
  EXPECT_EQ((*app)->run([](framework::App&, framework::RunEvent&) {}), 0);
  worker.join();
}

}  // namespace quillora::test_support
