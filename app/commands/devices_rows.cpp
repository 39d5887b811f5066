/*
 * Registers the commands that list devices, watch their input and manage axis calibration. Records
 * name a device by a guid string and, where one axis is meant, add its index; command_args turns
 * these members into key descriptors for the rows. The resulting constant table is reached through
 * devices_rows.
 */
#include "app/commands/row.hpp"
#include "engine/commands/devices/devices.hpp"

namespace app::commands {

namespace devices = engine::commands::devices;
using std::string;

namespace {

struct StreamingArgs {
  bool enabled = false;
};
constexpr auto command_args(const StreamingArgs*) {
  return std::tuple{arg("enabled", &StreamingArgs::enabled)};
}

struct GuidArgs {
  string guid;
};
constexpr auto command_args(const GuidArgs*) { return std::tuple{arg("guid", &GuidArgs::guid)}; }

// Capturing names a step as well as an axis, so one call covers one step of one axis. The braces
// on step value-initialise it, which avoids an indeterminate step before the argument is filled
// in.
struct CaptureArgs {
  string guid;
  std::uint16_t axis = 0;
  devices::CalibrationStep step{};
};
constexpr auto command_args(const CaptureArgs*) {
  using A = CaptureArgs;
  return std::tuple{arg("guid", &A::guid), arg("axis", &A::axis), arg("step", &A::step)};
}

// The 16-bit index can hold 0 to 65535; whether the device has such an axis is not checked by the
// record.
struct AxisArgs {
  string guid;
  std::uint16_t axis = 0;
};
constexpr auto command_args(const AxisArgs*) {
  return std::tuple{arg("guid", &AxisArgs::guid), arg("axis", &AxisArgs::axis)};
}

// The wanted state is sent rather than a toggle, so repeating a call with inverted set to true
// asks for the same result again.
struct InvertArgs {
  string guid;
  std::uint16_t axis = 0;
  bool inverted = false;
};
constexpr auto command_args(const InvertArgs*) {
  using A = InvertArgs;
  return std::tuple{arg("guid", &A::guid), arg("axis", &A::axis), arg("inverted", &A::inverted)};
}

// Reading one device's calibration has a phone policy, but listing all of them and the three
// calibration edits have none.
constexpr Row kDevicesRows[] = {
    row<&devices::list_devices, NoArgs, Phone<>>("list_devices", kDevices),
    row<&devices::get_device_monitor_snapshot, NoArgs, PhoneF32<cp::kMonitorFloats>>(
        "get_device_monitor_snapshot", kDevices),
    row<&devices::set_device_monitor_streaming, StreamingArgs,
        PhoneBy<&companion::commands::monitor_streaming>>("set_device_monitor_streaming", kDevices),
    row<&devices::get_device_calibration, GuidArgs, PhoneF32<cp::kCalibrationFloats>>(
        "get_device_calibration", kDevices),
    row<&devices::list_calibrations>("list_calibrations", kDevices),
    row<&devices::capture_device_axis_calibration, CaptureArgs>("capture_device_axis_calibration",
                                                                kDevices),
    row<&devices::reset_device_axis_calibration, AxisArgs>("reset_device_axis_calibration",
                                                           kDevices),
    row<&devices::set_device_axis_inverted, InvertArgs>("set_device_axis_inverted", kDevices),
};

}  // namespace

std::span<const Row> devices_rows() { return kDevicesRows; }

}  // namespace app::commands
