#pragma once
// The recording the preload library writes: one record per call that changed
// a recorded file, in the order the calls took effect. Each record is a
// RecordHeader, then path_len bytes of the path, path2_len bytes of the
// second path (rename and link: the target), and for kOpWrite size bytes of
// data. Paths are absolute, their folders canonical.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kRecordMagic = 0x5a435253u,
};

enum RecordOp {
  kOpCreate = 1,      // a new regular file (open with O_CREAT that made it)
  kOpTruncate = 2,    // the file cut to offset bytes (O_TRUNC: 0)
  kOpWrite = 3,       // size bytes at offset
  kOpSync = 4,        // fsync or fdatasync of a file
  kOpSyncFolder = 5,  // fsync of a folder
  kOpSyncAll = 6,     // sync or syncfs
  kOpSyncRange = 7,   // sync_file_range: no promise of durability
  kOpRename = 8,      // path over path2
  kOpLink = 9,        // a second name path2 for path
  kOpUnlink = 10,
  kOpMakeFolder = 11,
  kOpRemoveFolder = 12,
  kOpCopyIn = 13,  // path2 moved in from outside the recorded folder: its bytes are unknown
};

struct RecordHeader {
  uint32_t magic;
  uint32_t op;
  uint32_t tid;
  uint32_t path_len;
  uint32_t path2_len;
  uint32_t reserved;
  int64_t offset;
  uint64_t size;
};

#ifdef __cplusplus
}
#endif
