/*
 * Packs an image's kind, checksum and unit path into a fixed-size record, and computes such a
 * checksum from a PC file. Both report failure by throwing, so a caller gets a complete result or
 * none.
 */
#include "package/image_record.h"

#include <vector>

#include "device/pc_file.h"
#include "platform/formats/crc64/crc64.h"
#include "platform/base/error.h"
#include "platform/base/le_bytes.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw {

ImageRecord BuildImageRecord(uint32_t kind, uint64_t checksum, std::string_view unit_path) {
  const std::u16string path = Utf8ToUtf16(unit_path);
  // Counts UTF-16 units plus the terminator, two bytes each: 255 units fill the 512 bytes exactly,
  // 256 would need 514 and are refused.
  if ((path.size() + 1) * 2 > kImageRecordPathBytes)
    throw Error(FormatText("Image path too long for the update record (%ls)", std::string(unit_path)), FailureKind::kPackageItemRefused);
  // The zeroed array supplies the path's terminator and the fill after it, as the loop below
  // writes only the path itself.
  ImageRecord record{};
  StoreLe32(record.data(), kind);
  StoreLe64(record.data() + 4, checksum);
  uint8_t* at = record.data() + kImageRecordPathOffset;
  for (char16_t unit : path) {
    StoreLe16(at, unit);
    at += 2;
  }
  return record;
}

uint64_t ImageFileChecksum(const std::string& pc_path) {
  uint32_t error = 0;
  PcFile file = PcFile::OpenForRead(pc_path, &error);
  if (!file) throw Error("Couldn't open file for calculate CRC", FailureKind::kPcFile);
  std::vector<uint8_t> block(kImageCrcBlockSize);
  uint64_t state = kCrc64WeInit;
  for (;;) {
    uint32_t done = 0;
    if (!file.Read(block.data(), kImageCrcBlockSize, &done, &error))
      throw Error("Couldn't read file for calculate CRC", FailureKind::kPcFile);
    // A successful read of 0 bytes is the end of the file. A short block is no end, and only its
    // done bytes enter the checksum.
    if (done == 0) break;
    state = Crc64WeUpdate(state, block.data(), done);
  }
  return Crc64WeFinal(state);
}

}  // namespace zelfw
