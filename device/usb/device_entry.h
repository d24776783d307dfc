#pragma once
// One present device interface of the unit's class, and the order in which
// the notifier keeps them.
#include <array>
#include <cstdint>
#include <string>

namespace zelfw {

// A class GUID as its 16 bytes in memory order (Data1..Data3 little-endian,
// then Data4), which is the order entries are compared in.
struct Guid {
  std::array<uint8_t, 16> bytes{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// {44C998DD-64EC-48BB-BEBF-039E7C6C6E11}, the unit's USB interface class.
inline constexpr Guid kUnitInterfaceClassGuid{{0xDD, 0x98, 0xC9, 0x44, 0xEC, 0x64, 0xBB, 0x48,
                                               0xBE, 0xBF, 0x03, 0x9E, 0x7C, 0x6C, 0x6E, 0x11}};

struct DeviceEntry {
  std::string path;  // the device path, UTF-8
  Guid interface_class;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

// Class bytes as unsigned bytes first, then the path as UTF-16 code units,
// case-sensitive, a prefix before the longer path.
struct DeviceEntryLess {
  bool operator()(const DeviceEntry& a, const DeviceEntry& b) const;
};

}  // namespace zelfw
