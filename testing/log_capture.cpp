/*
 * Captures log records by opening the process's filter slot to Trace and adding a layer that
 * copies what it receives. The logging side and the query methods share the sink's mutex, so
 * records may arrive from other threads during a query.
 */
#include "testing/log_capture.hpp"

#include "logging/console.hpp"

namespace testing_support {

class LogCapture::Sink final : public logging::Layer {
 public:
  void on_record(const logging::Record& r) override {
    std::lock_guard lock(mutex);
    records.push_back({r.level, std::string(r.target), r.message, r.fields});
  }
  mutable std::mutex mutex;
  std::vector<CapturedRecord> records;
};

// Composes a record holding just this field, then cuts off the name and one separator: "port=80"
// loses 4 + 1 characters and leaves "80". The first of duplicate names wins.
std::string CapturedRecord::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) {
      logging::Record one{level, target, "", {f}};
      auto text = logging::ConsoleLayer::compose(one);
      return text.substr(f.name.size() + 1);
    }
  }
  return "";
}

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  slot_ = logging::filter_slot();
  // Without an installed slot, one at Info is installed and stays after the capture ends.
  if (!slot_) {
    slot_ = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
    logging::install(slot_);
  }
  previous_ = slot_->current();
  slot_->replace(logging::Filter::at(logging::Level::Trace));
  logging::add_layer(sink_);
}

LogCapture::~LogCapture() {
  // Detach the sink first, then restore the filter saved before it was lowered.
  logging::remove_layer(sink_.get());
  slot_->replace(*previous_);
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->records;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& r : sink_->records)
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

std::size_t LogCapture::count(logging::Level level) const {
  std::lock_guard lock(sink_->mutex);
  std::size_t n = 0;
  for (const auto& r : sink_->records) n += r.level == level;
  return n;
}

}  // namespace testing_support
