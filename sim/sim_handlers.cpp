/*
 * Serves the functions that can be invoked on the unit by name: CallSimHandler finds the name in a
 * table and passes the input and output buffers on. The NAND entries forward to the unit's SimNand
 * object, and a reboot only raises a counter in the saved state. An update checks the uploaded
 * file against the CRC in its record, then copies it into the firmware folder.
 */
#include "sim/sim_handlers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "platform/formats/crc64/crc64.h"
#include "platform/io/file_io.h"
#include "platform/io/unique_fd.h"
#include "platform/text/text.h"
#include "sim/sim_bytes.h"
#include "sim/sim_errors.h"
#include "sim/sim_fs.h"
#include "sim/sim_nand.h"
#include "sim/sim_state.h"

namespace zelfw::sim {
namespace {

using Bytes = std::span<const uint8_t>;
using Handler = uint32_t (*)(SimUnitContext&, Bytes, std::vector<uint8_t>&);

constexpr size_t kCrcBlock = 64 * 1024;
// The image code takes bytes 0 to 3 and the expected CRC bytes 4 to 11, so the path starts at 12.
constexpr size_t kPathOffset = 12;

// The caller must have checked that the input reaches byte 4 * k + 4.
uint32_t Word(Bytes in, size_t k) { return LoadLe32(in.data() + 4 * k); }

uint32_t Reboot(SimUnitContext& unit, Bytes, std::vector<uint8_t>& out) {
  out.clear();
  SimUnitState state = ReadSimUnitState(unit.folder);
  ++state.reboots;
  WriteSimUnitState(unit.folder, state);
  return 0;
}

// The unit path of the record: UTF-16 up to its terminating zero.
std::optional<std::string> RecordPath(Bytes record) {
  std::u16string path;
  for (size_t i = kPathOffset; i + 1 < kImageRecordSize; i += 2) {
    char16_t unit = static_cast<char16_t>(LoadLe16(&record[i]));
    if (unit == 0) return Utf16ToUtf8(path);
    path += unit;
  }
  // A path without a terminating zero inside the record is refused, not cut short.
  return std::nullopt;
}

// CRC-64/WE of the file, read a block at a time.
std::optional<uint64_t> FileCrc(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::vector<uint8_t> block(kCrcBlock);
  uint64_t state = kCrc64WeInit;
  // Only a read of 0 bytes ends the loop. A file of 100 KiB is read as 65536 bytes, then 36864,
  // then 0.
  for (uint64_t offset = 0;;) {
    size_t done = 0;
    if (!ReadAllAt(fd.get(), block.data(), block.size(), offset, &done)) return std::nullopt;
    if (done == 0) break;
    state = Crc64WeUpdate(state, block.data(), done);
    offset += done;
  }
  return Crc64WeFinal(state);
}

// Copies the rest of `from` into `to` inside the kernel.
bool CopyToEnd(int from, int to) {
  for (;;) {
    // With a null offset sendfile advances the file position of from, so each round goes on where
    // the last one stopped. 2.5 GiB takes at least three rounds, and a last one that returns 0.
    ssize_t n = ::sendfile(to, from, nullptr, size_t{1} << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

// Installs the image as firmware/<kind>.img and notes it in firmware/install.log.
// The uploaded file stays: the program deletes it after the call.
uint32_t Update(SimUnitContext& unit, Bytes in, std::vector<uint8_t>& out) {
  out.clear();
  if (in.size() != kImageRecordSize) return kErrorInvalidParameter;
  const ImageKind* kind = nullptr;
  for (const ImageKind& k : kImageKinds)
    if (k.code == Word(in, 0)) kind = &k;
  std::optional<std::string> path = RecordPath(in);
  if (!kind || !path) return kErrorInvalidParameter;
  std::optional<std::filesystem::path> upload = unit.fs.HostFile(*path);
  if (!upload) return kErrorFileNotFound;
  const uint64_t expected = LoadLe64(in.data() + 4);
  std::optional<uint64_t> crc = FileCrc(*upload);
  if (!crc) return kErrorGenFailure;
  // Checked before the firmware folder is touched, so a damaged upload leaves the installed image
  // as it was.
  if (*crc != expected) return kErrorCrc;

  const std::filesystem::path dir = unit.folder / "firmware";
  const std::filesystem::path target = dir / (std::string(kind->name) + ".img");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Opened afresh so that the copy starts at offset 0.
  UniqueFd from(::open(upload->c_str(), O_RDONLY | O_CLOEXEC));
  // a simulated install need not survive a crash of the PC, and images are large
  const ReplaceOptions options{.mode = 0644, .temp_suffix = ".tmp", .durability = Durability::kNone};
  // A true result from AtomicReplace means failure; that and an upload that cannot be opened are
  // both reported as a full disk.
  if (!from || AtomicReplace(target, [&from](int to) { return CopyToEnd(from.get(), to); }, options))
    return kErrorDiskFull;
  std::ofstream log(dir / "install.log", std::ios::app | std::ios::binary);
  log << fmt::format("{} {} bytes crc {:016x} from {}\n", kind->name, std::filesystem::file_size(target, ec),
                     *crc, *path);
  return log ? 0u : uint32_t{kErrorGenFailure};
}

// Taking the method as a template argument turns each one into a plain function of type Handler,
// which the table can hold.
template <uint32_t (SimNand::*F)(Bytes, std::vector<uint8_t>&)>
uint32_t Nand(SimUnitContext& unit, Bytes in, std::vector<uint8_t>& out) {
  return (unit.nand.*F)(in, out);
}

struct Entry {
  std::string_view name;
  Handler handler;
};

constexpr Entry kHandlers[] = {
    {"zelFWSysReboot", &Reboot},
    {"zelFWSysUpdate", &Update},
    {"zelFWSysNandUmount", &Nand<&SimNand::Umount>},
    {"zelFWSysNandRead", &Nand<&SimNand::Read>},
    {"zelFWSysNandScan", &Nand<&SimNand::Scan>},
    {"zelFWSysNandFormat", &Nand<&SimNand::Format>},
    {"zelFWSysNandWrite", &Nand<&SimNand::Write>},
    {"zelFWSysNandMount", &Nand<&SimNand::Mount>},
};

}  // namespace

// Names must match exactly, including case. An unknown one also empties out, so the caller finds
// no leftover reply.
uint32_t CallSimHandler(SimUnitContext& unit, std::string_view name, Bytes in, std::vector<uint8_t>& out) {
  for (const Entry& e : kHandlers)
    if (e.name == name) return e.handler(unit, in, out);
  out.clear();
  return kErrorProcNotFound;
}

}  // namespace zelfw::sim
