// Writes the recordings the Python tests read, and beside them expected.json:
// for every channel the values and time stamps our writer stored, computed
// from the same functions that produced the raw bytes.
//
//   kxd_python_recordings OUTDIR  ->  kinds.kxd, second.kxd, big.kxd, expected.json

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataWriter.h"

using namespace kxdtest;

namespace {

// Blocks of 1/16 s and asynchronous times in 1/64 s: the singles that hold
// time offsets within a block store them exactly.
constexpr double kRate = 1024;
constexpr int32_t kBlock = 64;
const std::vector<std::pair<int64_t, int64_t>> kIntervals = {{0, 1024}, {2048, 2560}};

// What a channel holds once read: values per sample (array_size of them) and times.
struct Expected {
    std::string name;
    std::string kind;
    int arraySize = 1;
    std::vector<double> values, times;
};

// A channel of the variables group: scaled as raw * Scale + Offset.
DataChannel Variable(const std::string& key, const std::string& name, int32_t dataType) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", "u");
    c.dataType = dataType;
    return c;
}

std::array<double, 4> Stats(int level, int64_t block) {
    const double base = 1000.0 * level + 10.0 * double(block);
    return {base + 1, base + 2, base + 3, 0.5 + level};
}

struct Fixture {
    DataRecording rec;
    std::vector<Expected> expected;
    std::vector<std::array<double, 5>> reduced;  // Int16, level 0: time, min, max, avg, rms

    // A synchronous channel whose physical value at sample s is value(s).
    void Sync(DataChannel c, const std::string& name, std::function<double(int64_t)> raw, double scale, double offset,
              int32_t srdiv) {
        c.srdiv = srdiv;
        c.raw = [raw, type = c.dataType](int64_t s) { return Encode(type, raw(s)); };
        c.element.Value("Scale", scale).Value("Offset", offset);
        Expected e{name, "sync", 1, {}, {}};
        for (auto [start, stop] : kIntervals)
            for (int64_t s = start; s < stop; s += srdiv) {
                e.values.push_back(raw(s) * scale + offset);
                e.times.push_back(double(s) / kRate);
            }
        rec.channels.push_back(c);
        expected.push_back(e);
    }

    // An asynchronous channel of array_size values per sample.
    void Async(DataChannel c, const std::string& name, int arraySize, const std::vector<double>& times,
               std::function<double(int, int)> value) {
        c.kind = DataChannel::Kind::Async;
        c.arraySize = arraySize;
        Expected e{name, "async", arraySize, {}, {}};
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
        rec.channels.push_back(c);
        expected.push_back(e);
    }
};

std::vector<double> AsyncTimes(double first, double step) {
    std::vector<double> times;
    for (auto [start, stop] : kIntervals)
        for (double t = double(start) / kRate + first; t < double(stop) / kRate; t += step) times.push_back(t);
    return times;
}

Fixture Kinds() {
    Fixture f;
    f.rec.sampleRate = kRate;
    f.rec.blockSize = kBlock;
    f.rec.intervals = kIntervals;

    DataChannel int16 = Variable("500000;0", "Int16", 2);
    int16.reduced = Stats;
    f.Sync(int16, "Int16", [](int64_t s) { return double(s % 200 - 100); }, 2.0, 1.0, 1);
    f.Sync(Variable("500000;1", "Float half rate", 5), "Float half rate", [](int64_t s) { return double(s) * 0.25; }, 1.0, 0.0, 2);
    f.Sync(Variable("500000;2", "Double", 7), "Double", [](int64_t s) { return double(s) / 3.0; }, 1.0, 0.0, 1);
    f.Async(Variable("500000;3", "Async int32", 4), "Async int32", 1, AsyncTimes(0.015625, 0.0625), [](int i, int) { return 3.0 * i - 50; });
    DataChannel array = Variable("500000;4", "Spectrum", 2);
    array.element.Add(Xml("ArrayInfo").Add(ValuesAxis(1, 3, "1;2;4", 1, "Freq")));
    f.Async(array, "Spectrum", 3, AsyncTimes(0.03125, 0.125), [](int i, int k) { return double(10 * i + k); });

    // A text channel: sixteen characters per sample.
    DataChannel log = Variable("500000;5", "Log", 1);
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
    Expected bits{"Bit 3", "sync", 1, {}, {}};
    for (auto [start, stop] : kIntervals)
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

    f.rec.devices = [](std::vector<Xml> e) {
        Xml variables = Device("Variables");
        for (size_t i = 0; i < 6; ++i) variables.Add(e[i]);
        return std::vector<Xml>{variables, Device("DI").Add(e[6]), Device("Bits").Add(e[7]),
                                Device("CAN").Add(Xml("Port").Add(e[8]))};
    };

    EventSpec key;
    key.type = 20;
    key.block = 5;
    key.text = u"F5";
    f.rec.extraEvents = {key};

    // The Int16 channel's reduced records of level 0 (one per DB block; the
    // stored blocks of the intervals follow each other), scaled as the
    // samples are but for the RMS, which stays as stored.
    int64_t stored = 0;
    for (auto [start, stop] : kIntervals)
        for (int64_t s = start; s < stop; s += kBlock, ++stored) {
            const std::array<double, 4> raw = Stats(0, stored);
            f.reduced.push_back({double(s) / kRate, raw[0] * 2 + 1, raw[1] * 2 + 1, raw[2] * 2 + 1, raw[3]});
        }
    return f;
}

void Numbers(std::FILE* out, const std::vector<double>& values) {
    std::fputc('[', out);
    for (size_t i = 0; i < values.size(); ++i) std::fprintf(out, "%s%.17g", i ? ", " : "", values[i]);
    std::fputc(']', out);
}

void WriteExpected(const std::string& path, const Fixture& f) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(out, "{\"sample_rate\": %.17g, \"block_size\": %d, \"intervals\": [", f.rec.sampleRate, f.rec.blockSize);
    for (size_t i = 0; i < kIntervals.size(); ++i)
        std::fprintf(out, "%s[%.17g, %.17g]", i ? ", " : "", double(kIntervals[i].first) / kRate, double(kIntervals[i].second) / kRate);
    std::fprintf(out, "],\n \"channels\": [");
    for (size_t i = 0; i < f.expected.size(); ++i) {
        const Expected& e = f.expected[i];
        std::fprintf(out, "%s\n  {\"name\": \"%s\", \"kind\": \"%s\", \"array_size\": %d, \"values\": ", i ? "," : "",
                     e.name.c_str(), e.kind.c_str(), e.arraySize);
        Numbers(out, e.values);
        std::fprintf(out, ", \"times\": ");
        Numbers(out, e.times);
        std::fputc('}', out);
    }
    std::fprintf(out, "],\n \"reduced\": {\"channel\": \"Int16\", \"level\": 0, \"records\": [");
    for (size_t i = 0; i < f.reduced.size(); ++i) {
        std::fprintf(out, "%s", i ? ", " : "");
        Numbers(out, std::vector<double>(f.reduced[i].begin(), f.reduced[i].end()));
    }
    std::fprintf(out, "]}}\n");
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxd_python_recordings OUTDIR\n");
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const Fixture kinds = Kinds();
        WriteFile(dir + "/kinds.kxd", BuildDataRecording(kinds.rec).bytes);
        WriteExpected(dir + "/expected.json", kinds);
        // A second recording with other values, to hold open beside the first.
        Fixture second;
        second.rec.sampleRate = kRate;
        second.rec.blockSize = kBlock;
        second.rec.intervals = kIntervals;
        second.Sync(Variable("500000;0", "Int16", 2), "Int16", [](int64_t s) { return double(s % 50); }, 1.0, 0.0, 1);
        WriteFile(dir + "/second.kxd", BuildDataRecording(second.rec).bytes);
        // One long channel, for reads that take a while: 2^22 int16 samples.
        DataRecording big;
        big.sampleRate = kRate;
        big.blockSize = 1024;
        big.pageDataSize = 65536;
        big.intervals = {{0, int64_t(1) << 22}};
        DataChannel values = Variable("500000;0", "Big", 2);
        values.raw = [](int64_t s) { return Encode(2, double(s % 1000)); };
        big.channels = {values};
        WriteFile(dir + "/big.kxd", BuildDataRecording(big).bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
