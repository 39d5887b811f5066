// The small HID interface that the RailDriver reader works against: the hidapi back end opens
// /dev/hidraw* devices, tests feed recorded input reports through their own implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace input_raildriver {

struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  // UTF-8; none when the device has no product string or it is not valid text.
  std::optional<std::string> product_string;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Reads one input report into buffer, waiting at most timeout_ms. Gives the byte count, 0 on
  // a time-out, or the library's error text.
  virtual common::Result<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer,
                                                                int timeout_ms) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Initialises the library and enumerates once.
  virtual common::Result<void, std::string> init() = 0;
  // Enumerates again; on failure the previous list stays.
  virtual common::Result<void, std::string> refresh() = 0;
  // The devices of the last enumeration, in the library's order.
  virtual std::vector<HidDeviceInfo> devices() const = 0;
  virtual common::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) = 0;
};

// The hidraw back end through hidapi.
std::unique_ptr<HidBackend> make_hidapi_backend();

}  // namespace input_raildriver
