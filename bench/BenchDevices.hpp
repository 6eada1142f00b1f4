#pragma once
// The device lists the snapshot and menu benchmarks share: 200 simulators
// (a few booted, named like a real team's), 50 AVDs, and 100 shared leases
// spread over the given owners.
#include <string>
#include <vector>

#include "core/AndroidDevices.hpp"
#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"
#include "core/Simulators.hpp"

namespace korvel::bench {

inline std::vector<SimDevice> benchSimulators() {
  std::vector<SimDevice> sims;
  for (int i = 0; i < 200; ++i) {
    SimDevice sim;
    sim.name = i < 5     ? "Dev iPhone " + std::to_string(i + 1)
               : i < 14  ? "Ombra UI " + std::to_string(i - 4)
               : i < 150 ? "Team " + std::to_string(i % 12) + " UI " + std::to_string(i)
                         : "Sim " + std::to_string(i);
    sim.udid = "00000000-0000-0000-0000-" + std::to_string(100000000000 + i);
    sim.booted = i % 7 == 0;
    sim.isShutdown = !sim.booted;
    sim.pool = Devices::Pool::ios;
    sims.push_back(sim);
  }
  return sims;
}

inline std::vector<AndroidDevice> benchAvds() {
  std::vector<AndroidDevice> avds;
  for (int i = 0; i < 50; ++i)
    avds.push_back(AndroidDevice{i < 4 ? (i == 0 ? "Dev_Pixel" : "Dev_Pixel_" + std::to_string(i + 1))
                                       : "Avd_" + std::to_string(i),
                                 i % 5 == 0, std::nullopt});
  return avds;
}

// 80 simulator leases and 20 AVD leases (every other device), written as the
// state folder's leases.json.
inline void writeBenchLeases(const std::string &state, const std::vector<SimDevice> &sims,
                             const std::vector<AndroidDevice> &avds, const std::vector<std::string> &owners) {
  SharedLeaseStore::LeaseMap leases;
  for (int i = 0; i < 100; ++i) {
    const std::string key = i < 80 ? SharedLeaseStore::key(DeviceKind::ios, sims[size_t(i) * 2].name)
                                   : SharedLeaseStore::key(DeviceKind::android, avds[size_t(i - 80) * 2].avd);
    leases[key] = SharedLeaseStore::Lease{owners[size_t(i) % owners.size()], 1700000000.0 + i};
  }
  PrivateState::write(SharedLeaseStore::encodeLeases(leases), state + "/leases.json");
}

} // namespace korvel::bench
