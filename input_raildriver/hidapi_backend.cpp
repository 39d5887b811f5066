/*
 * Lists, opens and reads RailDriver desks through hidapi. Starting the library leads straight into
 * an enumeration, which turns hidapi's linked list into a vector of plain records that callers
 * receive as a copy. A path from such a record opens a device object, and that object owns its
 * library handle until it is destroyed. Product names and error messages both arrive as wide text
 * and go through the same UTF-8 conversion.
 */
#include <hidapi.h>

#include <cwchar>
#include <mutex>

#include "input_raildriver/hid_device.hpp"

namespace input_raildriver {
namespace {

constexpr unsigned short kVendorId = 0x05F3;
constexpr unsigned short kProductId = 0x00D2;

// UTF-8 from the library's wide text; none when a code point is not valid.
std::optional<std::string> to_utf8(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  std::string out;
  for (; *text != L'\0'; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    // Surrogates and values above 0x10FFFF have no UTF-8 form; a single one rejects the whole
    // text, not just that character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For U+00E9, 0xE9 >> 6 is 3, which gives 0xC3, and the low six bits, 0x29, give 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A null device asks hidapi for its last global error, which is where failures without an open
// handle are reported. The fallback text keeps the message from being empty.
std::string error_text(hid_device* device) {
  auto text = to_utf8(hid_error(device));
  return text && !text->empty() ? *text : "unknown HID error";
}

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }
  // A copy would close the same handle a second time.
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  common::Result<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer,
                                                        int timeout_ms) override {
    int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeout_ms);
    // hidapi gives a negative count on failure and 0 on a time-out, so a time-out passes through
    // as a successful read of 0 bytes.
    if (n < 0) return common::unexpected(error_text(device_));
    return static_cast<std::size_t>(n);
  }

 private:
  hid_device* device_;
};

class HidapiBackend final : public HidBackend {
 public:
  ~HidapiBackend() override {
    // Only a successful hid_init is paired with hid_exit.
    if (initialised_) hid_exit();
  }

  common::Result<void, std::string> init() override {
    if (hid_init() != 0) return common::unexpected(error_text(nullptr));
    initialised_ = true;
    return refresh();
  }

  common::Result<void, std::string> refresh() override {
    // Only RailDrivers matter, so the library filters by ids; the reader still checks them.
    hid_device_info* list = hid_enumerate(kVendorId, kProductId);
    if (list == nullptr) {
      // hidapi answers "none present" and "failed" both with no list; its text tells them apart.
      auto text = to_utf8(hid_error(nullptr));
      devices_.clear();
      bool none_present = !text || text->empty() || *text == "Success" ||
                          text->find("No HID devices") != std::string::npos;
      if (!none_present) return common::unexpected(*text);
      return {};
    }
    std::vector<HidDeviceInfo> found;
    for (auto* d = list; d != nullptr; d = d->next) {
      // The path and product name are copied because hid_free_enumeration releases them with the
      // list. A null path becomes empty text.
      found.push_back(HidDeviceInfo{d->path ? d->path : "", d->vendor_id, d->product_id,
                                    d->usage_page, to_utf8(d->product_string)});
    }
    hid_free_enumeration(list);
    devices_ = std::move(found);
    return {};
  }

  std::vector<HidDeviceInfo> devices() const override { return devices_; }

  common::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override {
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return common::unexpected(error_text(nullptr));
    return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(device));
  }

 private:
  bool initialised_ = false;
  std::vector<HidDeviceInfo> devices_;
};

}  // namespace

// The library is not started here; that waits for init.
std::unique_ptr<HidBackend> make_hidapi_backend() { return std::make_unique<HidapiBackend>(); }

}  // namespace input_raildriver
