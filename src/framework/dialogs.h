#pragma once

#include <functional>
#include <string>

namespace quillora::framework {

enum class MessageKind { Info, Warning, Error };

// Native message and confirmation dialogs. Calls may come from any thread; the
// answer arrives on the main thread once the user has closed the dialog.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(const std::string& title, const std::string& text, MessageKind kind,
                       std::function<void()> closed) = 0;
  virtual void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answered) = 0;
};

}  // namespace quillora::framework
