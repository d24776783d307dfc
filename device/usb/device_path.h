#pragma once
// Device paths of the unit's USB interface, in the form
//   \\?\usb#vid_VVVV&pid_PPPP#SERIAL#{44c998dd-64ec-48bb-bebf-039e7c6c6e11}
// whose third piece, the instance identifier, is the unit's USB serial
// number and starts with its model code.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelfw {

class DeviceSource;

// Room for the identifier: 13 characters and a terminating zero.
inline constexpr std::size_t kUnitIdBufferSize = 14;
inline constexpr std::size_t kUnitIdLength = 13;
// Longest device path the identifier is read from (260 with terminator).
inline constexpr std::size_t kMaxDevicePathLength = 259;

// vendor and product as hexadecimal text ("1234"), serial as reported.
std::string MakeUnitDevicePath(std::string_view vendor, std::string_view product,
                               std::string_view serial);

// Fills buffer (kUnitIdBufferSize bytes) with the first 13 characters of the
// path's third '#'-separated piece (empty pieces skipped), zero-filled.
// Returns 0 when the path was read, 2 when it is longer than 259 UTF-16
// characters (buffer cleared). A path of fewer than three pieces clears the
// buffer and still returns 0. Characters outside ASCII become '?'.
int UnitIdFromDevicePath(std::string_view path, char* buffer);

// The identifier of the first unit interface present, asking the sources in
// order. 0: found and read; 2: no interface present or no device set
// available (or a path too long); 4: buffer is null.
int GetConnectedUnitId(std::span<DeviceSource* const> sources, char* buffer);

}  // namespace zelfw
