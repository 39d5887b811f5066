/*
 * Adapts the two concrete simulator clients to the dispatcher's link interfaces. A write passes
 * the name and value on unchanged, and a client error comes back as its message text, so callers
 * need no client error types. The adapter classes are local to this file; the two factory
 * functions hand them out as shared pointers to the interface.
 */
#include "dispatcher/links.hpp"

namespace dispatcher {

namespace {

class TscLink final : public TscConnector {
 public:
  explicit TscLink(tsc_client::TscClient client) : client_(std::move(client)) {}

  common::Result<void, std::string> write_control(std::string_view name, double value) override {
    auto written = client_.set_control(name, value);
    if (!written) return common::unexpected(written.error().message());
    return {};
  }

  common::Result<std::vector<tsc_client::TscController>, std::string> controller_list() override {
    auto list = client_.controller_list();
    if (!list) return common::unexpected(list.error().message());
    // Moves the vector out of the local result, so the controllers are not copied.
    return std::move(*list);
  }

 private:
  tsc_client::TscClient client_;
};

// Maps the 0..1 value to the control's byte and sends it.
class Run8Link final : public SimulatorLink {
 public:
  explicit Run8Link(std::shared_ptr<const run8_client::Run8Sender> sender)
      : sender_(std::move(sender)) {}

  common::Result<void, std::string> write_control(std::string_view name, double value) override {
    auto sent = sender_->send_control(name, value);
    if (!sent) return common::unexpected(sent.error().message());
    return {};
  }

 private:
  // Shared ownership keeps the sender alive as long as this link.
  std::shared_ptr<const run8_client::Run8Sender> sender_;
};

}  // namespace

std::shared_ptr<TscConnector> tsc_connector(tsc_client::TscClient client) {
  return std::make_shared<TscLink>(std::move(client));
}

std::shared_ptr<SimulatorLink> run8_link(std::shared_ptr<const run8_client::Run8Sender> sender) {
  return std::make_shared<Run8Link>(std::move(sender));
}

}  // namespace dispatcher
