#include "app/commands/row.hpp"
#include "engine/commands/devices/devices.hpp"

namespace app::commands {

namespace devices = engine::commands::devices;

namespace {

using Guid = Arg<std::string, "guid">;
using Axis = Arg<std::uint16_t, "axis">;

constexpr Row kDevicesRows[] = {
    {"list_devices", kDevices, &run<&devices::list_devices>,
     companion(&cp::run<&devices::list_devices>)},
    {"get_device_monitor_snapshot", kDevices, &run<&devices::get_device_monitor_snapshot>,
     companion(&cp::run_f32<&devices::get_device_monitor_snapshot, cp::kMonitorFloats>)},
    {"set_device_monitor_streaming", kDevices,
     &run<&devices::set_device_monitor_streaming, Arg<bool, "enabled">>,
     companion(&cp::run_as<&companion::commands::monitor_streaming, cp::Req<bool, "enabled">>)},
    {"get_device_calibration", kDevices, &run<&devices::get_device_calibration, Guid>,
     companion(&cp::run_f32<&devices::get_device_calibration, cp::kCalibrationFloats,
                            cp::Req<std::string, "guid">>)},
    {"list_calibrations", kDevices, &run<&devices::list_calibrations>, kDesktopOnly},
    {"capture_device_axis_calibration", kDevices,
     &run<&devices::capture_device_axis_calibration, Guid, Axis,
          Arg<devices::CalibrationStep, "step">>,
     kDesktopOnly},
    {"reset_device_axis_calibration", kDevices,
     &run<&devices::reset_device_axis_calibration, Guid, Axis>, kDesktopOnly},
    {"set_device_axis_inverted", kDevices,
     &run<&devices::set_device_axis_inverted, Guid, Axis, Arg<bool, "inverted">>, kDesktopOnly},
};

}  // namespace

std::span<const Row> devices_rows() { return kDevicesRows; }

}  // namespace app::commands
