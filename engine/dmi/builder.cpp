// The builder frame: the stages in their fixed order and the assembly of the snapshot.
#include "engine/dmi/builder.hpp"

#include "engine/dmi/stages.hpp"

namespace engine::dmi {

// Runs the stages in dependency order: the speed source and the limits come first, since supervise
// needs both, and their results together with the supervision feed the later parts. Absent
// metadata leaves matched null, and dial_range and facts_part are still called with it.
dmi::DmiSnapshot build_dmi_snapshot(const DashboardSnapshot& snapshot,
                                    const dmi::DmiMetadataSet* metadata, BuildFacts* facts) {
  const std::optional<SpeedReading> speed = resolve_speed_source(snapshot);
  const std::optional<LimitsReading> limits = limits_from_feed(snapshot.feed);
  const Supervision supervision = supervise(snapshot, speed, limits);
  const dmi::DmiMetadataRecord* matched =
      metadata ? match_metadata_record(*metadata, snapshot) : nullptr;

  DmiSnapshot out;
  out.sequence = snapshot.sequence;
  out.generated_at_ms = snapshot.generated_at_ms;
  out.connection = snapshot.connection;
  out.freshness = snapshot.freshness;
  out.speed_meter =
      speed_meter(snapshot, speed, limits, supervision, dial_range(matched, limits, supervision));
  out.speed = dmi_speed_of(speed);
  // The speed meter must be filled before this line, as the diagnostics and limits_part read it
  // from out.
  out.diagnostics = build_source_diagnostics(snapshot, speed, limits, out.speed_meter);
  out.limits = limits_part(out.speed_meter, limits);
  out.supervision = supervision.state;
  out.braking = braking_record(snapshot, supervision);
  out.motion = motion_part(snapshot);
  out.controls = controls_part(snapshot);
  out.planning = planning_part(snapshot, limits, supervision);
  out.identity = identity_part(snapshot);
  out.facts = facts_part(metadata, matched);
  out.weather = snapshot.weather;
  out.runtime = runtime_part(snapshot);
  // Skipped when the caller passes no facts, which is the default argument.
  if (facts) facts->permitted_speed_kph = supervision.p;
  return out;
}

}  // namespace engine::dmi
