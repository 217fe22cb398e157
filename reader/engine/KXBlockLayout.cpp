#include "KXBlockLayout.h"

#include "../common/KXBytes.h"
#include "../common/KXRaise.h"
#include "KXSamples.h"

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
        records.streamName = "IBDATA" + std::to_string(level);
        records.stream = engine.IBStream(level);
        records.base = c.OnlineInfo->IBOffset[size_t(level)];
        records.stride = setup.OnlineInfo->IBOffset[size_t(level)];
    }
    return records;
}

AsyncHeader ReadAsyncHeader(CVirtualStream& ib, int64_t ibLength, int64_t at, int64_t block) {
    if (at < 0 || at > ibLength - kAsyncHeaderBytes)
        Raise(kxError, std::string("stream ") + ib.Name() + ": the async header of IB block " + std::to_string(block) +
                           " at position " + std::to_string(at) + " lies outside the stream");
    uint8_t raw[kAsyncHeaderBytes];
    ReadExactly(ib, at, raw, kAsyncHeaderBytes);
    return {std::max<int32_t>(0, LoadI32(raw)), LoadI64(raw + 16)};
}

namespace {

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
