#pragma once
// Where a channel's reduced records, asynchronous headers and single values
// lie: the one place that reads these positions out of the setup.
//
// IB record of a channel at level L, IB block b (in its stream):
//   IBDATA L     IBOffset[L] of the channel + b * IBOffset[L] of the system
//   own stream   PosInIBStream[L] + b * (record bytes [+ async header])
// A record is the reduced values (ReducedSize bytes) and, for an
// asynchronous channel at its first level, the async header:
//   offset  size  field
//        0     4  int32 count n of the block's samples
//        4    12  not used
//       16     8  int64 position of the block's values in the data stream
// SVINFO entry of a single-value channel, at its DBOffset:
//        0     4  uint32 position of the value in SVDATA2
//        4     4  uint32 presence: 0 none stored, else the value's bytes

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KXDataLoadEngine.h"

namespace kxd {

constexpr int64_t kAsyncHeaderBytes = 24;

struct IBRecords {
    CVirtualStream* stream = nullptr;  // null where the file lacks it
    std::string streamName;
    int64_t base = 0;
    int64_t stride = 0;
};

// The records of channel c at level; ownRecordBytes is what one record takes
// in a stream of the channel's own. Throws kxError when the setup gives no
// place for them.
IBRecords IBRecordsOf(const CDataLoadEngine& engine, const CKXChannel& c, int32_t level, int64_t ownRecordBytes);

// Where the value of a synchronous channel kept in a stream of its own
// lies for stored sample s (base-rate samples stored before it): its values
// follow each other from PosInDBStream, one per SRDiv samples. Throws
// kxError where the position overflows.
int64_t OwnValueAt(const CKXChannel& c, int64_t s);

// A channel's rows in streams of its own, numbered like the shared block
// streams by the stored blocks: row k lies at base + k * stride and holds,
// at level -1, the synchronous values of stored block k, at a level, the
// record of IB block k there (with the async header where the channel's
// records have one). An asynchronous channel's values lie wherever its
// headers point, in no rows. Throws kxError where the setup gives rows no
// layout, or the readers of the records would step by different strides.
struct OwnRows {
    CVirtualStream* stream = nullptr;  // null where the file lacks it
    int32_t level = -1;
    int64_t base = 0;
    int64_t stride = 0;
};
std::vector<OwnRows> OwnRowsOf(const CDataLoadEngine& engine, const CKXChannel& c);

struct AsyncHeader {
    int64_t count = 0;         // negative counts read as 0
    int64_t dataPosition = 0;  // relative to the data stream's base
};
// The header at position at of stream ib (ibLength bytes), that of IB block
// b; throws kxError when it lies outside the stream.
AsyncHeader ReadAsyncHeader(CVirtualStream& ib, int64_t ibLength, int64_t at, int64_t block);

struct SVInfoEntry {
    uint32_t position = 0;
    uint32_t presence = 0;
};
// A single-value channel's SVINFO entry, its presence word alone; nothing
// when the file has no SVINFO. Throws kxError when the setup gives no place.
std::optional<SVInfoEntry> ReadSVInfo(const CDataLoadEngine& engine, const CKXChannel& c);
std::optional<uint32_t> ReadSVPresence(const CDataLoadEngine& engine, const CKXChannel& c);

}  // namespace kxd
