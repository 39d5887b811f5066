// Clocks: wall-clock milliseconds since the Unix epoch and monotonic instants, behind one
// interface so that tests can move time by hand (FakeClock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace common {

using MonoInstant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (UTC).
  virtual std::int64_t now_ms() const = 0;
  virtual MonoInstant now_mono() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
  MonoInstant now_mono() const override { return std::chrono::steady_clock::now(); }
  // The process-wide instance.
  static const SystemClock& instance();
};

// A clock that moves only when told to. Safe to read from several threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t start_ms = 1'700'000'000'000) : wall_ms_(start_ms), mono_ns_(0) {}
  std::int64_t now_ms() const override { return wall_ms_.load(); }
  MonoInstant now_mono() const override {
    return MonoInstant(std::chrono::nanoseconds(mono_ns_.load()));
  }
  void advance(std::chrono::nanoseconds d) {
    mono_ns_ += d.count();
    wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  void set_wall_ms(std::int64_t ms) { wall_ms_ = ms; }

 private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> mono_ns_;
};

}  // namespace common
