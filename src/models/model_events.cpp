/*
 * Forwards model events to the application through a weak reference, so a sink that outlives the
 * app does not keep it alive: emit then drops the event and reports nothing.
 */
#include "models/model_events.h"

#include "framework/app.h"

namespace quillora::models {
namespace {

class AppEventSink final : public ModelEventSink {
 public:
  explicit AppEventSink(std::weak_ptr<framework::App> app) : app_(std::move(app)) {}
  void emit(std::string_view name, OrderedJson payload) override {
    if (auto app = app_.lock()) app->emit(name, std::move(payload));
  }

 private:
  std::weak_ptr<framework::App> app_;
};

}  // namespace

std::shared_ptr<ModelEventSink> app_event_sink(std::weak_ptr<framework::App> app) {
  return std::make_shared<AppEventSink>(std::move(app));
}

}  // namespace quillora::models
