// Writes the example recording: one minute of a test rig at 1 kHz with
// analogue inputs, a digital port with bit channels, a counter, CAN signals,
// an asynchronous channel, header entries, events and two storing intervals.
//
// usage: kxd_make_example <file.kxd>

#include <cmath>
#include <cstdio>
#include <exception>

#include "DataWriter.h"

using namespace kxdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The storing intervals, as sample numbers; the stored blocks of the second
// follow those of the first.
const std::vector<std::pair<int64_t, int64_t>> kIntervals = {{0, 30000}, {40000, 60000}};

// Raw minimum, maximum, average and RMS of an asynchronous channel's samples
// (time, raw value) in an IB block of a level (blocks of 100 samples, 20 of
// them a block of the next level): those the
// writer places in the IB block, by the interval each lies in (the blocks of
// the second interval follow on from the first's).
std::array<double, 4> AsyncBlockStatistics(const std::vector<std::pair<double, double>>& samples, int level, int64_t block) {
    int64_t span = 100;
    for (int k = 0; k < level; ++k) span *= 20;
    double low = 0, high = 0, sum = 0, squares = 0;
    int64_t n = 0;
    for (const auto& [time, v] : samples) {
        const int64_t s = int64_t(std::llround(time * 1000.0));
        int64_t base = 0, stored = 0;
        for (const auto& [start, stop] : kIntervals) {
            if (s >= start) base = start - stored;
            stored += stop - start;
        }
        if ((s - base) / span != block) continue;
        low = n == 0 ? v : std::min(low, v);
        high = n == 0 ? v : std::max(high, v);
        sum += v;
        squares += v * v;
        ++n;
    }
    return n == 0 ? std::array<double, 4>{0, 0, 0, 0} : std::array<double, 4>{low, high, sum / double(n), std::sqrt(squares / double(n))};
}

DataChannel Analogue(const DataRecording& rec, const std::string& key, const std::string& name, const std::string& unit, int32_t dataType,
                     std::function<double(double)> signal, double scale = 1.0) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", unit).Value("Scale", scale);
    c.dataType = dataType;
    // The raw value as stored: an int16 channel keeps whole counts.
    const std::function<double(int64_t)> raw = [dataType, signal](int64_t s) {
        const double v = signal(double(s) / 1000.0);
        return dataType == 5 ? double(float(v)) : std::trunc(v);
    };
    c.raw = [dataType, raw](int64_t s) { return Encode(dataType, raw(s)); };
    c.reduced = SyncStatistics(rec, raw);
    return c;
}

DataRecording Example() {
    DataRecording rec;
    rec.sampleRate = 1000;
    rec.blockSize = 100;
    rec.intervals = kIntervals;
    // Pages in the order a recorder appends them: a cut file loses the end
    // of every stream.
    rec.shufflePages = false;
    rec.recorderOrder = true;

    // Analogue inputs: float channels in physical units and int16 channels
    // scaled from their range (10 V over 2^16 steps, times Scale).
    rec.channels.push_back(Analogue(rec, "1;0", "Pressure", "bar", 5, [](double t) { return 5 + 2 * std::sin(2 * kPi * 0.5 * t); }));
    rec.channels.push_back(Analogue(rec, "1;1", "Oil temperature", "\xC2\xB0" "C", 5, [](double t) { return 60 + 0.3 * t; }));
    rec.channels.push_back(Analogue(rec, "1;2", "Force", "kN", 2, [](double t) { return 20000 * std::sin(2 * kPi * 2 * t); }, 5.0));
    rec.channels.push_back(Analogue(rec, "1;3", "Supply", "V", 2, [](double t) { return 15000 + 100 * std::cos(2 * kPi * 50 * t); }, 10.0));

    // A digital port of 8 lines and three of its bits.
    DataChannel port;
    port.key = "100;0";
    port.element = Xml("Port").Attr("Index", "0").Attr("DICount", "8").Value("Name", "Digital port 0");
    port.dataType = 1;
    const auto lines = [](int64_t s) { return ((s / 500) & 1) | ((s / 1500) & 1) << 1 | ((s / 4000) & 1) << 2; };
    port.raw = [lines](int64_t s) { return Encode(1, double(lines(s))); };
    port.reduced = SyncStatistics(rec, [lines](int64_t s) { return double(lines(s)); });
    rec.channels.push_back(port);
    for (int bit = 0; bit < 3; ++bit) {
        DataChannel b;
        b.key = "100;0;" + std::to_string(bit);
        b.kind = DataChannel::Kind::Derived;
        const char* names[] = {"Valve open", "Pump on", "Door closed"};
        b.element = ChannelElement("OutputChannel", b.key, names[bit]).Value("BitNo", bit).Value("DataType", 1);
        // A line's own statistics, of its 0 and 1.
        b.reduced = SyncStatistics(rec, [lines, bit](int64_t s) { return double((lines(s) >> bit) & 1); });
        rec.channels.push_back(b);
    }

    // A counter.
    DataChannel counter;
    counter.key = "200;0";
    counter.element = ChannelElement("OutputChannel", counter.key, "Revolutions").Value("Unit", "rev").Value("SecondScale", 0.5);
    counter.dataType = 4;
    counter.raw = [](int64_t s) { return Encode(4, double(s / 10)); };
    counter.reduced = SyncStatistics(rec, [](int64_t s) { return double(s / 10); });
    rec.channels.push_back(counter);

    // A CAN message every 100 ms with two signals: engine speed (16 bits
    // from bit 0) and coolant temperature (signed 8 bits from bit 16).
    DataChannel message;
    message.key = "2000;0;5";
    message.kind = DataChannel::Kind::Async;
    message.dataType = 6;
    // The signals' elements go into the message's (see the device tree below).
    message.element = ChannelElement("Message", message.key, "Engine 0x105");
    std::vector<std::pair<double, double>> rpms, coolants;  // time, raw value
    for (const auto& [start, stop] : rec.intervals) {
        for (int64_t s = start; s < stop; s += 100) {
            const double t = double(s) / 1000.0;
            const uint16_t rpm = uint16_t(4 * (1500 + 500 * std::sin(2 * kPi * 0.05 * t)));
            const int8_t coolant = int8_t(-20 + int(t));
            message.samples.push_back({t, Bytes{uint8_t(rpm), uint8_t(rpm >> 8), uint8_t(coolant), 0, 0, 0, 0, 0}});
            rpms.emplace_back(t, rpm);
            coolants.emplace_back(t, coolant);
        }
    }
    rec.channels.push_back(message);
    const Xml signalElements[] = {
        Xml("OutputChannel").Value("UniqueId", "1").Value("Name", "Engine speed").Value("Unit", "rpm")
            .Value("StartBit", 0).Value("BitLength", 16).Value("CANDataType", 0).Value("Scale", 0.25),
        Xml("OutputChannel").Value("UniqueId", "2").Value("Name", "Coolant").Value("Unit", "\xC2\xB0" "C")
            .Value("StartBit", 16).Value("BitLength", 8).Value("CANDataType", 1)};
    for (int uid = 1; uid <= 2; ++uid) {
        DataChannel signal = Derived("2000;0;5;" + std::to_string(uid));
        signal.element = signalElements[uid - 1];
        signal.reduced = [values = uid == 1 ? rpms : coolants](int level, int64_t block) {
            return AsyncBlockStatistics(values, level, block);
        };
        rec.channels.push_back(signal);
    }

    // An asynchronous GPS speed, about every 250 ms.
    DataChannel gps;
    gps.key = "4000;0";
    gps.kind = DataChannel::Kind::Async;
    gps.dataType = 5;
    gps.element = ChannelElement("OutputChannel", gps.key, "GPS speed").Value("Unit", "km/h");
    std::vector<std::pair<double, double>> speeds;
    for (const auto& [start, stop] : rec.intervals) {
        for (int64_t s = start; s < stop; s += 250) {
            const double speed = double(float(80 + 0.5 * double(s % 7000) / 100));
            gps.samples.push_back({double(s) / 1000.0, Encode(5, speed)});
            speeds.emplace_back(double(s) / 1000.0, speed);
        }
    }
    gps.asyncSamplesEntry = int64_t(gps.samples.size());
    gps.reduced = [speeds](int level, int64_t block) { return AsyncBlockStatistics(speeds, level, block); };
    rec.channels.push_back(gps);

    // Header entries: the operator and the test number.
    rec.channels.push_back(HeaderEntry("600000;1;0", "Operator", "OPERATOR", 11, Bytes{'J', '.', ' ', 'M', 'e', 'y', 'e', 'r'}));
    rec.channels.push_back(HeaderEntry("600000;1;1", "Test number", "TESTNO", 7, Encode(7, 4711)));

    rec.devices = [](std::vector<Xml> e) {
        Xml ai = Device("AI");
        for (int i = 0; i < 4; ++i) ai.Add(e[size_t(i)]);
        Xml di = Device("DI").Add(e[4]);
        Xml bits = Xml("Bits");
        for (int i = 5; i < 8; ++i) bits.Add(e[size_t(i)]);
        di.Add(bits);
        Xml message = e[9];
        message.Add(e[10]).Add(e[11]);
        return std::vector<Xml>{ai, di, Device("CNT").Add(e[8]), Device("CAN").Add(Xml("Port").Add(message)),
                                Device("GPS").Add(e[12])};
    };

    EventSpec key;
    key.type = 20;
    key.block = 150;
    key.text = u"F5";
    EventSpec notice;
    notice.type = 21;
    notice.block = 450;
    notice.extraText = u"Second run after cooling";
    rec.extraEvents = {key, notice};
    return rec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxd_make_example <file.kxd>\n");
        return 2;
    }
    try {
        WriteFile(argv[1], BuildDataRecording(Example()).bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
