#include "app/commands/row.hpp"
#include "engine/commands/devices/devices.hpp"

namespace app::commands {

namespace devices = engine::commands::devices;

namespace {

using Guid = Arg<std::string, "guid">;
using Axis = Arg<std::uint16_t, "axis">;

constexpr Row kRows[] = {
    {"list_devices", kDevices, &run<&devices::list_devices>},
    {"get_device_monitor_snapshot", kDevices, &run<&devices::get_device_monitor_snapshot>},
    {"set_device_monitor_streaming", kDevices,
     &run<&devices::set_device_monitor_streaming, Arg<bool, "enabled">>},
    {"get_device_calibration", kDevices, &run<&devices::get_device_calibration, Guid>},
    {"list_calibrations", kDevices, &run<&devices::list_calibrations>},
    {"capture_device_axis_calibration", kDevices,
     &run<&devices::capture_device_axis_calibration, Guid, Axis,
          Arg<devices::CalibrationStep, "step">>},
    {"reset_device_axis_calibration", kDevices,
     &run<&devices::reset_device_axis_calibration, Guid, Axis>},
    {"set_device_axis_inverted", kDevices,
     &run<&devices::set_device_axis_inverted, Guid, Axis, Arg<bool, "inverted">>},
};

}  // namespace

std::span<const Row> devices_rows() { return kRows; }

}  // namespace app::commands
