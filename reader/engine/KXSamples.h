#pragma once
// Reading synchronous, asynchronous and single-value channels: where their
// stored bytes lie, and the runs of them handed to the decoders.
//
// Layouts (byte positions in the named streams):
//   DBDATA         stored DB block k at k * DB block length; a channel's slice
//                  at its DBOffset holds BlockSize / SRDiv raw values.
//   own DB stream  raw values one after the other from PosInDBStream.
//   IBDATA L       IB block b at b * IB block length of level L; a channel's
//                  slot at IBOffset[L]: reduced values, then the async header
//                  int32 count n, 12 bytes, int64 data position.
//   DBASDAT L      at the data position n * ArraySize raw values, then n
//                  singles: seconds from the start of the IB block.
//   own streams    records of reduced values + header at PosInIBStream[L] +
//                  b * record size; values at PosInDBStream + data position.
//   SVINFO         at DBOffset: uint32 value position, uint32 presence word.
//   SVDATA2        ArraySize raw values at the value position.
//   own SV stream  presence byte, then ArraySize raw values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KXDataLoadEngine.h"
#include "KXDecode.h"

namespace kxd {

// Bytes of one reduced-value record set of a channel's IB slot.
int64_t ReducedSize(const CKXChannel& channel);

class CSampleReader {
public:
    explicit CSampleReader(const CDataLoadEngine& engine)
        : engine_(engine), setup_(engine.Setup()), intervals_(engine.Intervals()) {}
    // Reads as if the recording had only the given storing intervals (one
    // trigger of a triggered recording).
    CSampleReader(const CDataLoadEngine& engine, std::span<const StoringInterval> intervals)
        : engine_(engine), setup_(engine.Setup()), intervals_(intervals) {}

    int64_t SampleCount(const CKXChannel& channel) const;
    // The first sample of a synchronous channel whose time is at or after t
    // (the count when none is): worked out from the intervals, as the reads
    // compute the times, without reading a sample.
    int64_t FirstSynchronousAtOrAfter(const CKXChannel& channel, double t) const;
    // Writes the samples position .. position + count - 1: values (or, in
    // text mode, one character per value) and time stamps. Throws KXStatus.
    void ReadSamples(const CKXChannel& channel, int64_t position, int32_t count, double* values, double* times,
                     char* characters) const;
    // Whether two channels' samples lie side by side in the blocks of DBDATA,
    // numbered alike (synchronous, stored there, the same rate divider), so
    // that ReadSideBySide can read them together.
    bool SideBySide(const CKXChannel& a, const CKXChannel& b) const;
    // Samples position .. position + count - 1 of channels that lie side by
    // side (each pair SideBySide), as ReadSamples gives each: the part of
    // every block that holds all their slices is read once. values[k] gets
    // channel k's values, times the time stamps (the same for all of them).
    void ReadSideBySide(std::span<const CKXChannel* const> channels, int64_t position, int32_t count,
                        double* const* values, double* times) const;
    // The first value of a channel read as a single value; 0.0 when none is stored.
    double FirstSingleValue(const CKXChannel& channel) const;
    // 1 when a single value is stored for the channel, else 0. A channel in
    // a stream of its own counts 1 whatever its presence byte says.
    int64_t SingleValueCount(const CKXChannel& channel) const;
    // Whether the recorder stored a value for a single-value channel: its
    // presence byte or SVINFO word.
    bool ValueStored(const CKXChannel& channel) const;

    // An IB block of an asynchronous channel as its walk meets it: what a
    // repair needs to say where the channel's values end.
    struct AsyncBlockPlace {
        const CVirtualStream* records = nullptr;  // the stream of its header
        int64_t headerAt = 0;                     // in records
        int64_t count = 0;
        const CVirtualStream* data = nullptr;  // the stream of its values
        int64_t dataBase = 0;                  // what the header's position counts from
        int64_t valuesAt = 0;                  // in data; the time stamps follow the values
        int64_t sampleBytes = 0;               // raw bytes of one sample's values
        int64_t start = 0, span = 0;           // base-rate sample numbers the block covers from start on
    };
    // Visits the blocks of every storing interval in walk order up to the
    // first whose header lies outside its stream, and returns the sample
    // number that block starts at (-1 where every header is there). Nothing
    // the headers say is checked against the data: that is the visitor's.
    int64_t VisitAsyncBlocks(const CKXChannel& channel, const std::function<void(const AsyncBlockPlace&)>& visit) const;

private:
    struct Output;
    struct AsyncLayout;
    // The IB blocks an interval's samples may lie in, and the base-rate
    // sample number where block 0 starts (standard storing).
    struct BlockRange {
        int64_t first = 0, last = -1, timeBase = 0;
    };
    // An IB block: its sample count and where its values lie.
    struct AsyncBlock {
        int64_t count = 0, valuesAt = 0;
    };

    void ReadSynchronous(const CKXChannel& channel, int64_t position, int32_t count, Output& out) const;
    // ReadSynchronous of several channels side by side, outs[k] channel k's.
    void ReadSynchronous(std::span<const CKXChannel* const> channels, int64_t position, int32_t count,
                         std::span<Output* const> outs) const;
    void ReadOwnSynchronous(const CKXChannel& channel, int64_t position, int32_t count, Output& out) const;
    // Walks the asynchronous samples of every storing interval; with out it
    // reads the samples position .. position + count - 1, without it counts.
    int64_t WalkAsynchronous(const CKXChannel& channel, int64_t position, int64_t count, Output* out) const;
    // The walk's three steps: the streams and sizes of a channel, the blocks
    // of an interval, one block's count and time stamps (read into stamps).
    AsyncLayout AsyncLayoutOf(const CKXChannel& channel) const;
    BlockRange BlocksOf(const StoringInterval& interval, const AsyncLayout& layout) const;
    AsyncBlock ReadAsyncBlock(const AsyncLayout& layout, int64_t block, std::vector<uint8_t>& stamps) const;
    void ReadSingleValue(const CKXChannel& channel, Output& out) const;
    std::vector<uint8_t> SingleValueBytes(const CKXChannel& channel, int64_t values) const;

    const CDataLoadEngine& engine_;
    const CKXXMLHelper& setup_;
    std::span<const StoringInterval> intervals_;
};

// Reads exactly count bytes at pos; throws kxError when they are not there.
// alone: a read that says nothing of the reads after it (ReadAlone).
void ReadExactly(CVirtualStream& stream, int64_t pos, void* buffer, int64_t count, bool alone = false);
// The same in one gather of the file: pages whose bytes lie close together
// are read in one call, and nothing passes through the file's cache that
// does not belong there. extents is room the call reuses.
void ReadGathered(CVirtualStream& stream, int64_t pos, uint8_t* buffer, int64_t count,
                  std::vector<CReadOnlyFile::Extent>& extents);

// How failures name a channel: channel "Name" (key).
std::string ChannelLabel(const CKXChannel& channel);

}  // namespace kxd
