// The result of an operation that can fail: success, or an error text that says what went wrong
// in the words the log lines carry ("open data/world.json.tmp: permission denied"). [[nodiscard]]:
// a caller that drops a Status gets a warning, so a failure cannot pass unseen.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace orvane {

class [[nodiscard]] Status {
 public:
  // Success. A successful Status holds no text and allocates nothing.
  Status() noexcept = default;
  // A failure with `text`, which should not be empty.
  static Status error(std::string text) { return Status(std::move(text)); }

  Status(const Status& other) : text_(other.text_ ? new std::string(*other.text_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) text_.reset(other.text_ ? new std::string(*other.text_) : nullptr);
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  bool ok() const { return !text_; }
  // The error text; empty for success.
  const std::string& text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }

 private:
  explicit Status(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}

  std::unique_ptr<std::string> text_;
};

}  // namespace orvane
