/*
 * Turns the positions kept in the setup into places in the container's streams, and reads the
 * small fixed records found there. IBRecordsOf and OwnValueAt each compute one place; OwnRowsOf
 * builds on both to describe a channel's own streams as rows of base and stride. The engine has to
 * be prepared first, since the shared IB and SVINFO streams are taken from what it looked up. A
 * stream pointer handed back may be null and is the caller's to check, while a place the setup
 * does not give raises kxError.
 */
#include "KXBlockLayout.h"

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "KXSamples.h"
#include "KXStreamNames.h"

namespace kxd {

IBRecords IBRecordsOf(const CDataLoadEngine& engine, const CKXChannel& c, int32_t level, int64_t ownRecordBytes) {
    IBRecords records;
    if (HasOwnStreams(c)) {
        records.streamName = c.OfflineInfo->IBStreamName[size_t(level)];
        records.stream = engine.Container().FindStream(records.streamName.c_str());
        records.base = c.OfflineInfo->PosInIBStream[size_t(level)];
        records.stride = ownRecordBytes;
    } else {
        const CKXXMLHelper& setup = engine.Setup();
        if (!c.OnlineInfo || !setup.OnlineInfo) Raise(kxError, ChannelLabel(c) + ": no OnlineInfo gives its place in the IB blocks");
        records.streamName = ReducedStreamName(level);
        records.stream = engine.IBStream(level);
        records.base = c.OnlineInfo->IBOffset[size_t(level)];
        // The system's offset serves as the length of one whole IB block: with a channel offset of
        // 48 and a system value of 400, the record of block 3 lies at 48 + 3 * 400 = 1248.
        records.stride = setup.OnlineInfo->IBOffset[size_t(level)];
    }
    return records;
}

// The channel must have OfflineInfo. The division drops the remainder, so samples within one
// divider step share a value: with SRDiv 4, 2-byte values and PosInDBStream 100, samples 8 to 11
// all give 100 + 2 * 2 = 104.
int64_t OwnValueAt(const CKXChannel& c, int64_t s) {
    const CKXOfflineInfo& info = *c.OfflineInfo;
    int64_t at = 0;
    // Testing SRDiv first keeps the division from running with zero.
    if (c.SRDiv <= 0 || __builtin_mul_overflow(s / c.SRDiv, int64_t(DataTypeBytes(c.DataType)), &at) ||
        __builtin_add_overflow(at, info.PosInDBStream, &at))
        Raise(kxError, "a position taken from the file overflows: " + ChannelLabel(c) + ", sample " + std::to_string(s));
    return at;
}

std::vector<OwnRows> OwnRowsOf(const CDataLoadEngine& engine, const CKXChannel& c) {
    std::vector<OwnRows> rows;
    if (!HasOwnStreams(c) || c.SingleValue) return rows;
    const int64_t blockSize = engine.Setup().BlockSize;
    if (!c.Async) {
        // A block whose samples the divider does not share out evenly
        // starts its values at no fixed step.
        if (blockSize <= 0 || c.SRDiv <= 0 || blockSize % c.SRDiv != 0)
            Raise(kxError, ChannelLabel(c) + ": blocks of " + std::to_string(blockSize) + " samples at SRDiv " +
                               std::to_string(c.SRDiv) + " are no rows of values");
        const int64_t base = OwnValueAt(c, 0);
        if (base < 0) Raise(kxError, ChannelLabel(c) + ": no place for its values");
        // The stride is the distance between samples 0 and blockSize: 1000 samples at SRDiv 10 in
        // 8-byte values make 800 bytes.
        rows.push_back({engine.Container().FindStream(c.OfflineInfo->DBStreamName.c_str()), -1, base,
                        OwnValueAt(c, blockSize) - base});
    }
    // The asynchronous reader steps by the record its header follows, the
    // reduced reader by the record it decodes: rows only where they agree.
    const int64_t header = c.Async ? kAsyncHeaderBytes : 0;
    const int64_t record = ReducedSize(c) + header;
    // The header stands on both sides and cancels out, so this holds the reduced values alone to
    // 32 bytes as doubles, 16 otherwise.
    if (record != (ReducedAsDouble(c) ? 32 : 16) + header)
        Raise(kxError, ChannelLabel(c) + ": its records in a stream of its own have no one size");
    for (int32_t level = 0; level < kLevels; ++level) {
        // An empty name skips the level, whereas a named stream the file lacks still gives a row,
        // with a null stream.
        if (c.OfflineInfo->IBStreamName[size_t(level)].empty()) continue;
        const IBRecords place = IBRecordsOf(engine, c, level, record);
        if (place.base < 0 || place.stride <= 0)
            Raise(kxError, ChannelLabel(c) + ": no place for its records of level " + std::to_string(level));
        rows.push_back({place.stream, level, place.base, place.stride});
    }
    return rows;
}

AsyncHeader ReadAsyncHeader(CVirtualStream& ib, int64_t ibLength, int64_t at, int64_t block) {
    // Subtracting from the length, not adding to the position, keeps a huge position from
    // overflowing. A stream shorter than a header makes the bound negative, so every position is
    // refused.
    if (at < 0 || at > ibLength - kAsyncHeaderBytes)
        Raise(kxError, std::string("stream ") + ib.Name() + ": the async header of IB block " + std::to_string(block) +
                           " at position " + std::to_string(at) + " lies outside the stream");
    uint8_t raw[kAsyncHeaderBytes];
    ReadExactly(ib, at, raw, kAsyncHeaderBytes);
    return {std::max<int32_t>(0, LoadI32(raw)), LoadI64(raw + 16)};
}

namespace {

// A file without SVINFO is answered with null before the setup is looked at, so missing OnlineInfo
// raises only when there is a stream to read.
CVirtualStream* SVInfo(const CDataLoadEngine& engine, const CKXChannel& c) {
    CVirtualStream* info = engine.SVInfoStream();
    if (info != nullptr && !c.OnlineInfo) Raise(kxError, ChannelLabel(c) + ": no OnlineInfo gives its place in SVINFO");
    return info;
}

}  // namespace

std::optional<SVInfoEntry> ReadSVInfo(const CDataLoadEngine& engine, const CKXChannel& c) {
    CVirtualStream* info = SVInfo(engine, c);
    if (info == nullptr) return std::nullopt;
    uint8_t raw[8];
    ReadExactly(*info, c.OnlineInfo->DBOffset, raw, 8);
    return SVInfoEntry{LoadU32(raw), LoadU32(raw + 4)};
}

std::optional<uint32_t> ReadSVPresence(const CDataLoadEngine& engine, const CKXChannel& c) {
    CVirtualStream* info = SVInfo(engine, c);
    if (info == nullptr) return std::nullopt;
    uint8_t raw[4];
    ReadExactly(*info, int64_t(c.OnlineInfo->DBOffset) + 4, raw, 4);
    return LoadU32(raw);
}

}  // namespace kxd
