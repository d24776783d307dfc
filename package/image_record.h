#pragma once
// The record that hands an uploaded firmware image to the unit's update
// function zelFWSysUpdate, and the checksum it carries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelfw {

// 524 bytes, little-endian: kind (4), checksum low (4), checksum high (4),
// then the unit path of the upload in UTF-16 with its terminating zero,
// zero-filled to 512 bytes.
inline constexpr size_t kImageRecordSize = 524;
inline constexpr size_t kImageRecordPathOffset = 12;
inline constexpr size_t kImageRecordPathBytes = kImageRecordSize - kImageRecordPathOffset;

using ImageRecord = std::array<uint8_t, kImageRecordSize>;

// Builds the record. A path that does not fit with its terminator is never
// cut (the unit would install from a wrong file):
// "Image path too long for the update record (%ls)".
ImageRecord BuildImageRecord(uint32_t kind, uint64_t checksum, std::string_view unit_path);

// Bytes of the PC file read per step of the checksum.
inline constexpr uint32_t kImageCrcBlockSize = 10240;

// CRC-64/WE of a PC file, read a block at a time. "Couldn't open file for
// calculate CRC", "Couldn't read file for calculate CRC".
uint64_t ImageFileChecksum(const std::string& pc_path);

}  // namespace zelfw
