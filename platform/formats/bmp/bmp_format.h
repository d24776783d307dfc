#pragma once
// Reading and writing standard BMP files (BITMAPFILEHEADER, BITMAPINFOHEADER,
// colour table, pixel rows), bounds-checked and free of any GUI toolkit so a
// fuzz target can link it alone. Failures throw zelfw::Error whose text is
// the loader's own; the bitmap class keeps those texts to itself.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace zelfw::bmp {

inline constexpr size_t kFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint16_t kFileType = 0x4D42;  // "BM"
inline constexpr uint32_t kRgb = 0;            // BI_RGB, no compression
inline constexpr size_t kMaxColours = 256;
// A loaded file always gets room for a full colour table.
inline constexpr size_t kFileInfoBlockSize = kInfoHeaderSize + 4 * kMaxColours;
// Far above any picture this program shows; keeps damaged headers from
// asking for gigabytes.
inline constexpr int32_t kMaxDimension = 32768;
inline constexpr size_t kMaxPixelBytes = size_t{256} << 20;

inline constexpr const char* kNotADibText = "Error:Unexpected file type, not a DIB\n";
inline constexpr const char* kOs2FormatText = "Error:OS2 PM BMP Format not supported\n";
inline constexpr const char* kBadFileSizeText = "Error:DIB file size smaller than pixel offset\n";
inline constexpr const char* kUnsupportedText = "Error:Unsupported DIB format\n";
inline constexpr const char* kTruncatedText = "Error:DIB file is truncated\n";
inline constexpr const char* kNoImageText = "Error:No DIB to save\n";

// BITMAPINFOHEADER, little-endian on disk.
struct InfoHeader {
  uint32_t size = kInfoHeaderSize;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = kRgb;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

InfoHeader ReadInfoHeader(std::span<const uint8_t, kInfoHeaderSize> bytes);
void WriteInfoHeader(const InfoHeader& header, std::span<uint8_t, kInfoHeaderSize> bytes);

// Bytes of one pixel row, padded to a multiple of 4.
size_t RowLength(int32_t width, unsigned bitCount);
// Entries of the colour table a depth implies: 2, 16, 256, or 0 above 8 bits.
size_t ColourTableEntries(unsigned bitCount);
// Depths the loader and the drawing accept (uncompressed).
bool IsSupportedDepth(unsigned bitCount);

// A device-independent bitmap: the information header followed by its colour
// table (entries in blue, green, red, reserved order), and the pixel rows,
// bottom row first, each padded to 4 bytes. Both empty means no image.
struct Dib {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;

  bool empty() const { return info.size() < kInfoHeaderSize; }
  InfoHeader Header() const;
};

// Where a BMP's bytes come from; offsets count from the start of the image.
class Source {
 public:
  virtual ~Source() = default;
  // Bytes from the start of the image to the end of the data.
  virtual uint64_t Size() = 0;
  // Reads up to size bytes at offset; returns how many were read.
  virtual size_t Read(uint64_t offset, std::span<uint8_t> into) = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() override { return bytes_.size(); }
  size_t Read(uint64_t offset, std::span<uint8_t> into) override;

 private:
  std::span<const uint8_t> bytes_;
};

// An open file read from its current position; the file stays the caller's.
class FileSource final : public Source {
 public:
  explicit FileSource(std::FILE* file);
  uint64_t Size() override;
  size_t Read(uint64_t offset, std::span<uint8_t> into) override;

 private:
  std::FILE* file_;
  int64_t start_;
};

// Loads a BMP file; throws zelfw::Error with one of the texts above.
Dib ReadBmp(Source& source);
// The held image as a BMP file: colour table of the depth's size, pixel rows
// as held. Throws zelfw::Error(kNoImageText) for no image or blocks too small
// for what the header describes.
std::vector<uint8_t> WriteBmp(std::span<const uint8_t> info, std::span<const uint8_t> bits);
inline std::vector<uint8_t> WriteBmp(const Dib& dib) { return WriteBmp(dib.info, dib.bits); }

}  // namespace zelfw::bmp
