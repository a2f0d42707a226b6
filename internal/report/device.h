// The device facts of the "app_open" event.
#pragma once

#include <cstdint>
#include <string>

#include "report/recorder.h"

namespace report {

// What the facts are made of; zero and empty mean unknown.
struct Machine {
  int cpus = 0;
  std::string model;       // the product name
  std::string os_version;  // "Debian GNU/Linux 12 (bookworm)"
  uint64_t memory_bytes = 0;
  uint64_t disk_free_bytes = 0;  // of the folder's volume, for this user
};

// This machine, with the free space of folder's volume.
Machine ThisMachine(const std::string& folder);

// "arch", "cpus", and "model", "osVersion", "memoryGB", "diskFreeGB" when
// known.
Fields DeviceFields(const Machine& m);

// DeviceFields(ThisMachine(folder)).
Fields Device(const std::string& folder);

// Bytes in units of 2^30, rounded down to one decimal: 8e9 is 7.4.
double GB(uint64_t bytes);

}  // namespace report
