#pragma once
// Writes whole recordings with their data: a test describes the channels,
// their raw samples and the storing intervals, and gets a data file whose
// values it knows.
//
// The writer lays out the streams itself and states every position in the
// setup (OnlineInfo of the system and of each channel, OfflineInfo of a
// channel with streams of its own).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ContainerWriter.h"
#include "EventWriter.h"
#include "SetupWriter.h"

namespace kxdtest {

// Raw bytes of a value of a data type code (0 to 8), little-endian.
Bytes Encode(int32_t dataType, double value);
int32_t WidthOf(int32_t dataType);

struct AsyncSample {
    double time;  // seconds from the start of the acquisition
    Bytes raw;    // ArraySize raw values
};

struct DataChannel {
    enum class Kind { Sync, Async, Single, Derived };

    std::string key;  // as in the stored-channel list ("1;0")
    Xml element{"OutputChannel"};  // the device-tree element; the writer adds types and positions
    Kind kind = Kind::Sync;
    int32_t dataType = 2;
    int32_t srdiv = 1;
    int32_t arraySize = 1;  // written as one axis when above 1
    int32_t asyncLevel = 0;
    bool reducedDouble = false;  // reduced values stored as doubles
    bool own = false;  // stored in streams of its own
    int64_t asyncSamplesEntry = 0;  // AsyncSamples of the stored-channel entry

    // Synchronous: the raw value at a sample number.
    std::function<Bytes(int64_t sampleNumber)> raw;
    // Asynchronous: the samples in time order.
    std::vector<AsyncSample> samples;
    // Single value: ArraySize raw values, or none stored.
    std::optional<Bytes> single;
    // Reduced record (raw minimum, maximum, average, RMS) of IB block b of
    // level L; records are zero without it. A derived channel with records
    // gets an IB slot and an OnlineInfo of its own.
    std::function<std::array<double, 4>(int level, int64_t block)> reduced;
    // A project variable: its element goes to ProjectSetup/Variables.
    bool variable = false;
};

struct DataRecording {
    double sampleRate = 1000.0;
    int32_t blockSize = 100;
    int32_t ibRate = 20;
    int32_t ibLevels = 3;  // IBDATA0 .. IBDATA(ibLevels - 1) are written
    std::string headerText = "kxd recording  .x VER7.1.0 ";
    // Storing intervals as [start, stop) sample numbers.
    std::vector<std::pair<int64_t, int64_t>> intervals;
    std::vector<DataChannel> channels;
    // Arranges the finished channel elements (in channel order) into the
    // device tree; by default all go into one device.
    std::function<std::vector<Xml>(std::vector<Xml>)> devices;
    std::vector<EventSpec> extraEvents;  // written after the storing events
    // Damages the data streams (by name) before they are written.
    std::function<void(std::map<std::string, Bytes>&)> editStreams;
    int32_t pageDataSize = 4096;
    bool pageTables = true;
    // Pages in a shuffled order, the hardest case for a reader; false lays
    // each stream's pages out in order, as a recorder appending them does.
    bool shufflePages = true;
    // Unshuffled, the order a recorder appends pages in (see ContainerSpec).
    bool recorderOrder = false;
    // Older layouts: the container's format (1 to 4), the event stream's
    // version (1: a count first) and texts in events as bytes (recorders
    // before 7.1, whose header text says so).
    int formatVersion = 4;
    int32_t eventVersion = 2;
    bool oldEventLayout = false;
    // Version 2 only: the stream ends without the code -1.
    bool eventEndCode = true;
    // Bytes nothing reads after each channel's slice of a DB block and its
    // slot of an IB block: the setup states every position, so a layout
    // may leave room between them.
    int32_t rowPadding = 0;
    // The storing trigger's DataStoreMode, written where given.
    std::optional<int32_t> dataStoreMode;
    // A start of storing just before the start of interval k (by index) at
    // the sample given, with no stop between: the reader numbers interval
    // k's stored blocks from further back (they share rows with the one
    // before, whose values there are interval k's).
    std::map<size_t, int64_t> startsBefore;
    // Changes the container's layout (tags, tables, links, entries) before
    // it is built; the streams are in directory order.
    std::function<void(ContainerSpec&)> editContainer;
    // Note where every sample's bytes lie (DataImage::channels and rows):
    // about a hundred bytes of memory a sample, so only where a test asks.
    bool mapBytes = false;
};

// Where the writer put the bytes a sample is read from: a salvage must bring
// back every sample whose bytes all lie in pages it still has.
struct ByteRange {
    std::string stream;
    int64_t offset = 0, length = 0;
};

struct SampleBytes {
    // The value and its time stamp, and the events up to the start of its
    // storing interval (its time is counted from there).
    std::vector<ByteRange> ranges;
    // Asynchronous: the IB block whose header locates it. The header of every
    // block up to it is needed as well, since the sample's number is the sum
    // of the counts before.
    int64_t block = -1;
    // The stored block it lies in (-1: none): storing starts and stops for
    // every channel at once, so a block is kept or lost with all its rows.
    int64_t row = -1;
};

struct ChannelBytes {
    std::vector<SampleBytes> samples;  // in time order
    std::vector<ByteRange> headers;    // asynchronous: each IB block's header
};

struct DataImage : ContainerImage {
    // Where DataRecording::mapBytes asks for them. By the channel's name; a channel taken from another (a bit, a CAN
    // signal) has the bytes of the one it is taken from.
    std::map<std::string, ChannelBytes> channels;
    // By stored block: its rows of samples and of asynchronous block headers
    // (DBDATA, the IB levels holding headers, channels' own values and
    // header records). The levels of reduced values alone are not among
    // them: a repair may leave those out rather than a block.
    std::vector<std::vector<ByteRange>> rows;
};

DataImage BuildDataRecording(const DataRecording& recording);

// The true statistics of a synchronous channel of the recording (its
// intervals, block size and IB rate as set) whose raw value at sample s is
// raw(s): for DataChannel::reduced.
std::function<std::array<double, 4>(int level, int64_t block)> SyncStatistics(const DataRecording& rec,
                                                                              std::function<double(int64_t)> raw);

// Channels of a kind several recordings hold.
//
// A project variable holding one value (a header entry); a text one (data
// type 11) says its type in its element.
DataChannel HeaderEntry(const std::string& key, const std::string& name, const std::string& logicalName,
                        int32_t dataType, Bytes value);
// A CAN message (8 bytes a frame) whose element holds its signals' elements,
// and a signal's element: StartBit, BitLength, CANDataType (1 signed) and Scale.
DataChannel CanMessage(const std::string& key, const std::string& name, std::vector<AsyncSample> frames,
                       const std::vector<Xml>& signalElements);
Xml CanSignal(const std::string& uniqueId, const std::string& name, int startBit, int bitLength, int canDataType,
              double scale = 1.0);
// A channel whose element and storage belong to another (a signal of a
// message, a bit of a port): only its key.
DataChannel Derived(const std::string& key);

}  // namespace kxdtest
