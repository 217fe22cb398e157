#include "Catalogue.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace kxdtest {

namespace {

// Blocks of 1/16 s and asynchronous times in 1/64 s: the singles that hold
// time offsets within a block store them exactly.
constexpr double kRate = 1024;
constexpr int32_t kBlock = 64;

std::array<double, 4> Stats(int level, int64_t block) {
    const double base = 1000.0 * level + 10.0 * double(block);
    return {base + 1, base + 2, base + 3, 0.5 + level};
}

using Intervals = std::vector<std::pair<int64_t, int64_t>>;

std::vector<double> AsyncTimes(const Intervals& intervals, double first, double step) {
    std::vector<double> times;
    for (auto [start, stop] : intervals)
        for (double t = double(start) / kRate + first; t < double(stop) / kRate; t += step) times.push_back(t);
    return times;
}

struct Builder {
    CatalogueRecording& out;

    // A synchronous channel whose physical value at sample s is raw(s) * scale + offset.
    void Sync(DataChannel c, const std::string& name, std::function<double(int64_t)> raw, double scale, double offset,
              int32_t srdiv) {
        c.srdiv = srdiv;
        c.raw = [raw, type = c.dataType](int64_t s) { return Encode(type, raw(s)); };
        c.element.Value("Scale", scale).Value("Offset", offset);
        ExpectedChannel e{name, "sync", 1, {}, {}};
        // An interval holds (stop - start) div srdiv samples.
        for (auto [start, stop] : out.rec.intervals)
            for (int64_t s = start; s + srdiv <= stop; s += srdiv) {
                e.values.push_back(raw(s) * scale + offset);
                e.times.push_back(double(s) / kRate);
            }
        out.rec.channels.push_back(c);
        out.expected.push_back(e);
    }

    // An asynchronous channel of arraySize values per sample.
    void Async(DataChannel c, const std::string& name, int arraySize, const std::vector<double>& times,
               std::function<double(int, int)> value) {
        c.kind = DataChannel::Kind::Async;
        c.arraySize = arraySize;
        ExpectedChannel e{name, "async", arraySize, {}, {}};
        for (size_t i = 0; i < times.size(); ++i) {
            Bytes raw;
            for (int k = 0; k < arraySize; ++k) {
                const Bytes v = Encode(c.dataType, value(int(i), k));
                raw.insert(raw.end(), v.begin(), v.end());
                e.values.push_back(value(int(i), k));
            }
            c.samples.push_back({times[i], raw});
            e.times.push_back(times[i]);
        }
        c.asyncSamplesEntry = int64_t(times.size());
        out.rec.channels.push_back(c);
        out.expected.push_back(e);
    }

    void Single(DataChannel c, std::optional<Bytes> value) {
        c.kind = DataChannel::Kind::Single;
        c.single = std::move(value);
        out.rec.channels.push_back(c);
    }
};

}  // namespace

DataChannel VariableChannel(const std::string& key, const std::string& name, int32_t dataType) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", "u");
    c.dataType = dataType;
    return c;
}

CatalogueRecording KindsRecording(const KindsOptions& options) {
    CatalogueRecording f;
    f.name = "kinds";
    f.rec.sampleRate = kRate;
    f.rec.blockSize = kBlock;
    f.rec.intervals = options.intervals;
    f.rec.headerText = options.headerText;
    f.rec.pageDataSize = options.pageDataSize;
    f.rec.shufflePages = options.shufflePages;
    f.rec.recorderOrder = options.recorderOrder;
    f.rec.pageTables = options.pageTables;
    Builder b{f};

    DataChannel int16 = VariableChannel("500000;0", "Int16", 2);
    int16.reduced = Stats;
    b.Sync(int16, "Int16", [](int64_t s) { return double(s % 200 - 100); }, 2.0, 1.0, 1);
    b.Sync(VariableChannel("500000;1", "Float half rate", 5), "Float half rate", [](int64_t s) { return double(s) * 0.25; }, 1.0, 0.0, 2);
    b.Sync(VariableChannel("500000;2", "Double", 7), "Double", [](int64_t s) { return double(s) / 3.0; }, 1.0, 0.0, 1);
    b.Async(VariableChannel("500000;3", "Async int32", 4), "Async int32", 1, AsyncTimes(options.intervals, 0.015625, 0.0625), [](int i, int) { return 3.0 * i - 50; });
    DataChannel array = VariableChannel("500000;4", "Spectrum", 2);
    array.element.Add(Xml("ArrayInfo").Add(ValuesAxis(1, 3, "1;2;4", 1, "Freq")));
    b.Async(array, "Spectrum", 3, AsyncTimes(options.intervals, 0.03125, 0.125), [](int i, int k) { return double(10 * i + k); });

    // A text channel: sixteen characters per sample.
    DataChannel log = VariableChannel("500000;5", "Log", 1);
    log.element.Value("DisplayFormat", 5);
    log.kind = DataChannel::Kind::Async;
    log.arraySize = 16;
    for (auto [time, text] : {std::pair{0.25, std::string("valve open")}, {2.25, std::string("pump \x80 on")}}) {
        Bytes raw(16, 0);
        std::copy(text.begin(), text.end(), raw.begin());
        log.samples.push_back({time, raw});
    }
    log.asyncSamplesEntry = 2;
    f.rec.channels.push_back(log);

    // A digital port and its bit 3; a CAN message and a signal taken from it.
    DataChannel port;
    port.key = "100;0";
    port.dataType = 2;
    port.element = Xml("Port").Attr("Index", "0").Attr("DICount", "16").Value("Name", "Port 0");
    port.raw = [](int64_t s) { return Encode(2, double(s & 0xFFFF)); };
    f.rec.channels.push_back(port);
    DataChannel bit = Derived("100;0;3");
    bit.element = ChannelElement("OutputChannel", bit.key, "Bit 3").Value("BitNo", 3).Value("DataType", 2);
    f.rec.channels.push_back(bit);
    ExpectedChannel bits{"Bit 3", "sync", 1, {}, {}};
    for (auto [start, stop] : options.intervals)
        for (int64_t s = start; s < stop; ++s) {
            bits.values.push_back(double((s >> 3) & 1));
            bits.times.push_back(double(s) / kRate);
        }
    f.expected.push_back(bits);

    DataChannel message = CanMessage("2000;0;5", "Message 5",
                                     {{0.0625, Bytes{0x00, 0xA5, 0x3C, 0, 0, 0, 0, 0}}, {2.125, Bytes{0x00, 0x05, 0x01, 0, 0, 0, 0, 0}}},
                                     {CanSignal("6", "Signal", 12, 8, 1, 0.5)});
    message.asyncSamplesEntry = 2;
    f.rec.channels.push_back(message);
    f.rec.channels.push_back(Derived("2000;0;5;6"));
    // Bits 12..19, signed: 0xCA is -54, 0x10 is 16; times 0.5.
    f.expected.push_back({"Signal", "async", 1, {-54 * 0.5, 16 * 0.5}, {0.0625, 2.125}});

    // Header entries: a text and a number.
    f.rec.channels.push_back(HeaderEntry("600000;1;0", "Operator", "OPERATOR", 11, Bytes{'J', '.', ' ', 'M', 'e', 'y', 'e', 'r'}));
    f.rec.channels.push_back(HeaderEntry("600000;1;1", "Test number", "TESTNO", 7, Encode(7, 4711)));

    if (options.extras) {
        DataChannel ownAsync = VariableChannel("500000;6", "Async own", 3);
        ownAsync.own = true;
        b.Async(ownAsync, "Async own", 1, AsyncTimes(options.intervals, 0.0078125, 0.03125), [](int i, int) { return double(7 * i % 300); });
        DataChannel ownSync = VariableChannel("500000;7", "Own int32", 4);
        ownSync.own = true;
        b.Sync(ownSync, "Own int32", [](int64_t s) { return double(s * 3 - 1000); }, 1.0, 0.0, 4);
        b.Single(VariableChannel("500000;8", "Gain", 5), Encode(5, 3.75));
        DataChannel ownSingle = VariableChannel("500000;9", "Zero offset", 7);
        ownSingle.own = true;
        b.Single(ownSingle, Encode(7, -0.125));
        // The recorder never got a value for it: its presence byte says so.
        DataChannel never = VariableChannel("500000;10", "Never set", 7);
        never.own = true;
        b.Single(never, std::nullopt);
        // A text held as one single value of 256 characters.
        DataChannel remark = VariableChannel("500000;11", "Remark", 11);
        remark.arraySize = 256;
        Bytes text(256, 0);
        const std::string words = "bench 3, new seals";
        std::copy(words.begin(), words.end(), text.begin());
        b.Single(remark, text);
        // A header entry some recorders write as UTF-8.
        const std::string tester = "J\xC3\xBCrgen Ma\xC3\x9F";
        f.rec.channels.push_back(HeaderEntry("600000;1;2", "Tester", "TESTER", 11, Bytes(tester.begin(), tester.end())));
    }

    // Elements in channel order; the CAN signal's (9) is inside its message's.
    f.rec.devices = [](std::vector<Xml> e) {
        Xml vars = Device("Variables");
        for (size_t i = 0; i < 6; ++i) vars.Add(e[i]);
        for (size_t i = 10; i < e.size(); ++i) vars.Add(e[i]);
        return std::vector<Xml>{vars, Device("DI").Add(e[6]), Device("Bits").Add(e[7]), Device("CAN").Add(Xml("Port").Add(e[8]))};
    };

    EventSpec key;
    key.type = 20;
    key.block = 5;
    key.text = u"F5";
    f.rec.extraEvents = {key};

    // The Int16 channel's reduced records of level 0 (one per DB block; the
    // stored blocks of the intervals follow each other), where every
    // interval starts and stops at a block's edge.
    int64_t stored = 0;
    const bool aligned = std::all_of(options.intervals.begin(), options.intervals.end(),
                                     [](const auto& iv) { return iv.first % kBlock == 0 && iv.second % kBlock == 0; });
    for (auto [start, stop] : aligned ? options.intervals : Intervals{})
        for (int64_t s = start; s < stop; s += kBlock, ++stored) {
            const std::array<double, 4> raw = Stats(0, stored);
            // The RMS of 2x + 1 from the raw RMS and average: 4 RMS² + 4 mean + 1.
            const double rms = std::sqrt(4 * raw[3] * raw[3] + 4 * raw[2] + 1);
            f.reduced.push_back({double(s) / kRate, raw[0] * 2 + 1, raw[1] * 2 + 1, raw[2] * 2 + 1, rms});
        }
    return f;
}

std::vector<CatalogueRecording> HealthyRecordings() {
    std::vector<CatalogueRecording> all;
    auto add = [&](const std::string& name, KindsOptions options, std::function<void(CatalogueRecording&)> edit = {}) {
        options.extras = true;
        CatalogueRecording r = KindsRecording(options);
        r.name = name;
        if (edit) edit(r);
        all.push_back(std::move(r));
    };
    add("standard", {});
    add("mixed", {.headerText = "kxd recording  .x VER7.1.0 mixed storing"});
    // Reduced storing keeps no samples: no DBDATA by design.
    add("reduced", {.headerText = "kxd recording  .x VER7.1.0 reduced storing"}, [](CatalogueRecording& r) {
        r.rec.editStreams = [](std::map<std::string, Bytes>& streams) { streams.erase("DBDATA"); };
        r.expected.clear();
    });
    add("64 KiB pages in order", {.pageDataSize = 65536, .shufflePages = false});
    add("no page tables", {.pageTables = false});
    // Storing stops inside a block and starts again inside the block the
    // file numbers the same: the second interval's samples start at their
    // own offset.
    add("intervals inside blocks", {.intervals = {{0, 1000}, {2030, 2560}}});
    // Container layouts the format allows beside our usual one.
    for (const int version : {2, 3}) {
        add("format " + std::to_string(version), {}, [version](CatalogueRecording& r) { r.rec.formatVersion = version; });
    }
    // The tag decides nothing: any tag is read like "PAGE".
    add("pages of another tag", {}, [](CatalogueRecording& r) {
        r.rec.editContainer = [](kxdtest::ContainerSpec& c) { c.pageTag = "DATA"; };
    });
    // Page tables on every other stream; the others' pages listed all the
    // same (records the reader drops); every last page's link forward -2,
    // with no page-table entry after it.
    add("page tables on some streams", {}, [](CatalogueRecording& r) {
        r.rec.editContainer = [](kxdtest::ContainerSpec& c) {
            for (size_t i = 0; i < c.streams.size(); ++i) {
                c.streams[i].lastNextPage = -2;
                // Some streams chained through their page table alone.
                c.streams[i].linkThroughTable = i % 4 == 2 && c.streams[i].pageTable;
                if (i % 2 == 1) {
                    c.streams[i].pageTable = false;
                    c.streams[i].listedWithoutFlag = true;
                }
            }
        };
    });
    // Entries of no stream after the last, and a count beyond the entries
    // the directory holds (the reader skips those).
    add("directory count beyond its entries", {}, [](CatalogueRecording& r) {
        r.rec.editContainer = [](kxdtest::ContainerSpec& c) {
            c.trailingEntries = 2;
            c.overrideDirectoryCount = true;
            c.directoryCount = int32_t(c.streams.size()) + 1 + 2 + 5;  // ___PAGES, the empty ones, 5 more
        };
    });
    // Room between the channels' slices and slots the setup's positions
    // step over; an IB rate of 3 over five levels; an asynchronous channel
    // whose first IB level is 1 (its values in DBASDAT1).
    add("rows with room between, odd levels", {}, [](CatalogueRecording& r) {
        r.rec.rowPadding = 6;
        r.rec.ibRate = 3;
        r.rec.ibLevels = 5;
        for (kxdtest::DataChannel& c : r.rec.channels)
            if (c.key == "500000;3") c.asyncLevel = 1;
    });
    add("event stream without its end code", {}, [](CatalogueRecording& r) {
        r.rec.eventEndCode = false;
        r.rec.dataStoreMode = 3;
    });
    return all;
}

}  // namespace kxdtest
