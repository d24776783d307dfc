/*
 * Turns BMP bytes into a Dib and a Dib's blocks back into BMP bytes. ReadBmp pulls everything
 * through a Source, so memory and open files take the same path, and it checks the headers and the
 * source's size before it allocates the pixel block. WriteBmp checks the blocks it is given
 * against their own header before it copies from them. Both rely on RowLength for the padded row
 * size, and both report failure by throwing Error.
 */
#include "platform/formats/bmp/bmp_format.h"

#include <algorithm>
#include <cstring>

#include "platform/base/error.h"
#include "platform/base/le_bytes.h"

namespace zelfw::bmp {
namespace {

struct FileHeader {
  uint16_t type = 0;
  uint32_t size = 0;
  uint32_t offBits = 0;
};

// Source::Read may return fewer bytes than asked; here a short read is an error, with the text
// chosen by the caller.
void ReadExactly(Source& source, uint64_t offset, std::span<uint8_t> into, const char* failure) {
  if (source.Read(offset, into) != into.size()) throw Error(failure);
}

// Refuses what the drawing cannot show and sizes no block from a damaged
// header: the pixel rows must fit the limits and lie inside the file.
size_t CheckedPixelBytes(const InfoHeader& h) {
  if (h.compression != kRgb || !IsSupportedDepth(h.bitCount) || h.width <= 0 || h.height <= 0 ||
      h.width > kMaxDimension || h.height > kMaxDimension) {
    throw Error(kUnsupportedText);
  }
  const size_t bytes = RowLength(h.width, h.bitCount) * static_cast<size_t>(h.height);
  // The dimension limits alone would still admit 32768 x 32768 at 32 bits, which is 4 GiB, so the
  // product has its own limit of 256 MiB.
  if (bytes > kMaxPixelBytes) throw Error(kUnsupportedText);
  return bytes;
}

}  // namespace

InfoHeader ReadInfoHeader(std::span<const uint8_t, kInfoHeaderSize> b) {
  const uint8_t* p = b.data();
  InfoHeader h;
  h.size = LoadLe32(p);
  // Width and height are signed on disk. A negative value is kept here and refused later by the
  // checks in ReadBmp and WriteBmp.
  h.width = static_cast<int32_t>(LoadLe32(p + 4));
  h.height = static_cast<int32_t>(LoadLe32(p + 8));
  h.planes = LoadLe16(p + 12);
  h.bitCount = LoadLe16(p + 14);
  h.compression = LoadLe32(p + 16);
  h.sizeImage = LoadLe32(p + 20);
  h.xPelsPerMeter = static_cast<int32_t>(LoadLe32(p + 24));
  h.yPelsPerMeter = static_cast<int32_t>(LoadLe32(p + 28));
  h.clrUsed = LoadLe32(p + 32);
  h.clrImportant = LoadLe32(p + 36);
  return h;
}

void WriteInfoHeader(const InfoHeader& h, std::span<uint8_t, kInfoHeaderSize> b) {
  uint8_t* p = b.data();
  StoreLe32(p, h.size);
  StoreLe32(p + 4, static_cast<uint32_t>(h.width));
  StoreLe32(p + 8, static_cast<uint32_t>(h.height));
  StoreLe16(p + 12, h.planes);
  StoreLe16(p + 14, h.bitCount);
  StoreLe32(p + 16, h.compression);
  StoreLe32(p + 20, h.sizeImage);
  StoreLe32(p + 24, static_cast<uint32_t>(h.xPelsPerMeter));
  StoreLe32(p + 28, static_cast<uint32_t>(h.yPelsPerMeter));
  StoreLe32(p + 32, h.clrUsed);
  StoreLe32(p + 36, h.clrImportant);
}

size_t RowLength(int32_t width, unsigned bitCount) {
  const uint64_t bits = static_cast<uint64_t>(std::max(width, 0)) * bitCount;
  // Rounds up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 is 3 words,
  // so the row takes 12 bytes instead of 9.
  return static_cast<size_t>((bits + 31) / 32 * 4);
}

size_t ColourTableEntries(unsigned bitCount) {
  if (bitCount > 8) return 0;
  return bitCount == 1 ? 2 : bitCount == 4 ? 16 : kMaxColours;
}

bool IsSupportedDepth(unsigned bitCount) {
  switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

InfoHeader Dib::Header() const {
  return ReadInfoHeader(std::span<const uint8_t>(info).first<kInfoHeaderSize>());
}

size_t MemorySource::Read(uint64_t offset, std::span<uint8_t> into) {
  // Must come before the subtraction below, which would wrap for an offset past the end.
  if (offset >= bytes_.size()) return 0;
  const size_t n = std::min(into.size(), static_cast<size_t>(bytes_.size() - offset));
  std::memcpy(into.data(), bytes_.data() + offset, n);
  return n;
}

// The image starts at the file's current position, not at byte 0. If ftello fails, start_ is -1
// and both Size and Read return 0.
FileSource::FileSource(std::FILE* file) : file_(file), start_(ftello(file)) {}

uint64_t FileSource::Size() {
  if (start_ < 0 || fseeko(file_, 0, SEEK_END) != 0) return 0;
  const int64_t end = ftello(file_);
  return end > start_ ? static_cast<uint64_t>(end - start_) : 0;
}

size_t FileSource::Read(uint64_t offset, std::span<uint8_t> into) {
  // Keeps start_ + offset within int64_t, so the sum in the seek cannot overflow.
  if (start_ < 0 || offset > static_cast<uint64_t>(INT64_MAX - start_)) return 0;
  if (fseeko(file_, start_ + static_cast<int64_t>(offset), SEEK_SET) != 0) return 0;
  return std::fread(into.data(), 1, into.size(), file_);
}

Dib ReadBmp(Source& source) {
  uint8_t fileHeader[kFileHeaderSize];
  ReadExactly(source, 0, fileHeader, kNotADibText);
  const FileHeader file{LoadLe16(fileHeader), LoadLe32(fileHeader + 2), LoadLe32(fileHeader + 10)};
  if (file.type != kFileType) throw Error(kNotADibText);

  Dib dib;
  // Zeroed at full size, header plus 256 entries, so colours that are not read stay black.
  dib.info.assign(kFileInfoBlockSize, 0);
  const std::span<uint8_t, kInfoHeaderSize> infoHeader(dib.info.data(), kInfoHeaderSize);
  ReadExactly(source, kFileHeaderSize, infoHeader, kTruncatedText);
  const InfoHeader header = ReadInfoHeader(infoHeader);
  if (header.size != kInfoHeaderSize) throw Error(kOs2FormatText);
  // The order of these checks decides which text a file with several faults is refused with.
  if (file.size < file.offBits) throw Error(kBadFileSizeText);
  if (file.offBits < kFileHeaderSize + kInfoHeaderSize) throw Error(kUnsupportedText);
  const size_t pixelBytes = CheckedPixelBytes(header);
  // Checked before bits is resized, so a short file claiming a large picture fails without the
  // allocation. The sum is made in 64 bits because offBits can be close to the 32-bit maximum.
  if (source.Size() < uint64_t{file.offBits} + pixelBytes) throw Error(kTruncatedText);

  // Up to a full table follows the header; only the entries the header
  // counts are used, the rest stays zero.
  source.Read(kFileHeaderSize + kInfoHeaderSize,
              std::span<uint8_t>(dib.info).subspan(kInfoHeaderSize));
  dib.bits.resize(pixelBytes);
  ReadExactly(source, file.offBits, dib.bits, kTruncatedText);
  return dib;
}

std::vector<uint8_t> WriteBmp(std::span<const uint8_t> info, std::span<const uint8_t> bits) {
  if (info.size() < kInfoHeaderSize) throw Error(kNoImageText);
  const InfoHeader header = ReadInfoHeader(info.first<kInfoHeaderSize>());
  if (!IsSupportedDepth(header.bitCount) || header.width <= 0 || header.height <= 0 ||
      header.width > kMaxDimension || header.height > kMaxDimension) {
    throw Error(kNoImageText);
  }
  const size_t colours = ColourTableEntries(header.bitCount);
  const size_t pixelBytes =
      RowLength(header.width, header.bitCount) * static_cast<size_t>(header.height);
  // At 8 bits this gives 14 + 40 + 4 * 256 = 1078; at 24 bits there is no table and the pixels
  // start at 54.
  const size_t offBits = kFileHeaderSize + header.size + 4 * colours;
  // Both blocks must hold what is copied below, and the total must fit the 32-bit size field of
  // the file header.
  if (header.size != kInfoHeaderSize || info.size() < kInfoHeaderSize + 4 * colours ||
      bits.size() < pixelBytes || offBits + pixelBytes > UINT32_MAX) {
    throw Error(kNoImageText);
  }
  // The vector starts zeroed, which leaves the reserved file header bytes 6 to 9 at 0.
  std::vector<uint8_t> out(offBits + pixelBytes);
  StoreLe16(out.data(), kFileType);
  StoreLe32(out.data() + 2, static_cast<uint32_t>(out.size()));
  StoreLe32(out.data() + 10, static_cast<uint32_t>(offBits));
  InfoHeader written = header;
  written.sizeImage = 0;
  WriteInfoHeader(written, std::span<uint8_t, kInfoHeaderSize>(out.data() + kFileHeaderSize,
                                                               kInfoHeaderSize));
  // Only the entries the depth implies are written, so a 1-bit image loaded with room for 256
  // colours is saved with 2.
  std::copy_n(info.begin() + kInfoHeaderSize, 4 * colours,
              out.begin() + kFileHeaderSize + kInfoHeaderSize);
  std::copy_n(bits.begin(), pixelBytes, out.begin() + static_cast<ptrdiff_t>(offBits));
  return out;
}

}  // namespace zelfw::bmp
