#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "LibraryFixture.h"
#include "CsvExport.h"
#include "ExportChannels.h"
#include "ExportFixture.h"
#include "Hdf5Export.h"
#include "MatExport.h"

using namespace kxdtest;
using namespace kxconv;

namespace {

class CsvExport : public LibraryFixture {
protected:
    std::string Export(char separator = '\t', char decimal = '.', std::vector<bool> ticks = {}) {
        TChannelList list;
        const std::vector<TKXChannel> records = ReadChannelRecords();
        list.Fill(records);
        for (size_t i = 0; i < ticks.size(); ++i) list.SetChecked(int(i), ticks[i]);
        TExportSettings settings;
        settings.fileName = dir_.File("out.csv");
        settings.columnSeparator = separator;
        settings.decimalSeparator = decimal;
        settings.threads = 1;
        ExportToCsv(settings, list.Items(), records);
        const std::string one = Read(settings.fileName);
        // Formatted on several threads, in blocks of every size from a few
        // rows (so short exports are cut into many) to the default: the
        // same bytes.
        for (int threads : {2, 3})
            for (int64_t rows : {1, 7, 64, 0}) {
                settings.threads = threads;
                settings.rowsPerTask = rows;
                ExportToCsv(settings, list.Items(), records);
                EXPECT_EQ(Read(settings.fileName), one) << threads << " threads, blocks of " << rows << " rows";
            }
        return one;
    }
};

DataRecording TwoChannels(int64_t samples) {
    DataRecording rec;
    rec.sampleRate = 2;
    rec.blockSize = 2;
    rec.intervals = {{0, samples}};
    rec.channels = {SyncChannel("500000;0", "A", "V", [](int64_t s) { return 1.5 + s; }),
                    SyncChannel("500000;1", "B", "A", [](int64_t s) { return -0.25 * s - 0.5; })};
    return rec;
}

}  // namespace

TEST_F(CsvExport, TwoChannelsByteForByte) {
    Open(TwoChannels(2));
    EXPECT_EQ(Export(),
              "Time[sec]\tA[V]\tB[A]\t\r\n"
              "0.0000\t1.500000\t-0.500000\t\r\n"
              "0.5000\t2.500000\t-0.750000\t\r\n");
}

TEST_F(CsvExport, SeparatorsAndDecimalComma) {
    Open(TwoChannels(2));
    EXPECT_EQ(Export(ColumnSeparator(1), ','),
              "Time[sec] A[V] B[A] \r\n0,0000 1,500000 -0,500000 \r\n0,5000 2,500000 -0,750000 \r\n");
    EXPECT_EQ(Export(ColumnSeparator(2)), "Time[sec];A[V];B[A];\r\n0.0000;1.500000;-0.500000;\r\n0.5000;2.500000;-0.750000;\r\n");
    EXPECT_EQ(ColumnSeparator(0), '\t');
    EXPECT_EQ(ColumnSeparator(7), ';');
}

TEST_F(CsvExport, ChannelsOfDifferentLength) {
    DataRecording rec;
    rec.sampleRate = 4;
    rec.blockSize = 4;
    rec.intervals = {{0, 8}};
    DataChannel shortOne = SyncChannel("500000;0", "S", "", [](int64_t s) { return double(s); });
    shortOne.srdiv = 2;  // 4 samples over 8 sample numbers
    DataChannel longOne = SyncChannel("500000;1", "L", "", [](int64_t s) { return 10.0 + s; });
    rec.channels = {shortOne, longOne};
    Open(rec);
    EXPECT_EQ(Export(),
              "Time[sec]\tS[]\tL[]\t\r\n"
              "0.0000\t0.000000\t10.000000\t\r\n"
              "0.5000\t2.000000\t11.000000\t\r\n"
              "1.0000\t4.000000\t12.000000\t\r\n"
              "1.5000\t6.000000\t13.000000\t\r\n"
              "1.0000\t14.000000\t\r\n"  // the longer channel's time stamps and values
              "1.2500\t15.000000\t\r\n"
              "1.5000\t16.000000\t\r\n"
              "1.7500\t17.000000\t\r\n");
}

TEST_F(CsvExport, ArrayChannelTakesOneLinePerElement) {
    DataRecording rec;
    rec.sampleRate = 1024;
    rec.blockSize = 64;
    rec.intervals = {{0, 640}};
    rec.channels = {AsyncArrayChannel("500000;0", "Spectrum", 4, 10, 0.0625, [](int i, int k) { return 10 * i + k; })};
    Open(rec);
    const std::string csv = Export();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[1], "0.0000\t0.000000\t");
    EXPECT_EQ(lines[4], "0.0000\t3.000000\t");
    EXPECT_EQ(lines[5], "0.0625\t10.000000\t");
    EXPECT_EQ(lines[40], "0.5625\t93.000000\t");
}

TEST_F(CsvExport, NothingTickedOrAFailedReadLeavesNoNewFile) {
    Open(TwoChannels(2));
    const std::string path = dir_.File("out.csv");
    WriteFile(path, ToBytes("previous"));
    try {
        Export('\t', '.', {false, false});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No channel to export selected.");
    }
    EXPECT_EQ(Read(path), "previous");

    DataRecording damaged = TwoChannels(200);
    damaged.editStreams = [](std::map<std::string, Bytes>& s) { s["DBDATA"].resize(100); };
    Open(damaged);
    EXPECT_THROW(Export(), KXDataReaderLib::EKXError);
    EXPECT_EQ(Read(path), "previous");
    // Nothing is left behind beside it either.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++files;
    EXPECT_EQ(files, 2u);  // the recording and the previous CSV
}

TEST(CsvFileNames, ExtensionRule) {
    EXPECT_EQ(CsvFileName("out.txt"), "out.txt.csv");
    EXPECT_EQ(CsvFileName("out.csv"), "out.csv");
    EXPECT_EQ(CsvFileName("OUT.CSV"), "OUT.CSV");
    EXPECT_EQ(CsvFileName("dir.csv/out"), "dir.csv/out.csv");
    EXPECT_EQ(CsvFileName(""), ".csv");
}

TEST_F(CsvExport, ManyChunksGiveTheSameLinesAsOneRead) {
    DataRecording rec;
    rec.intervals = {{0, 150000}};
    rec.channels = {SyncChannel("500000;0", "X", "", [](int64_t s) { return s * 0.001; }),
                    SyncChannel("500000;1", "Y", "", [](int64_t s) { return -double(s); })};
    Open(rec);
    const std::string csv = Export();
    size_t lines = 0;
    for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 150001u);
    EXPECT_NE(csv.find("\r\n99.9990\t99.999000\t-99999.000000\t\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n149.9990\t149.999000\t-149999.000000\t\r\n"), std::string::npos);
}

// A recording renamed to .csv is exported over itself when no destination is
// given; the same file under another spelling or a link is just as much the
// source.
TEST_F(CsvExport, NeverOverwritesTheRecordingItself) {
    const std::string source = Write(TwoChannels(2), "run.csv");
    const std::string original = Read(source);
    std::vector<std::string> targets{source, dir_.File("./run.csv")};
    std::error_code error;
    // Links may be refused where the file system has none (Windows, Wine).
    std::filesystem::create_symlink(source, dir_.File("link.csv"), error);
    if (!error) targets.push_back(dir_.File("link.csv"));
    std::filesystem::create_hard_link(source, dir_.File("hard.csv"), error);
    if (!error) targets.push_back(dir_.File("hard.csv"));
    TKXFileInfo info;
    ASSERT_EQ(KXOpenDataFile(source.c_str(), &info), kxOK);
    TChannelList list;
    const std::vector<TKXChannel> records = ReadChannelRecords();
    list.Fill(records);
    for (const std::string& target : targets) {
        TExportSettings settings;
        settings.fileName = target;
        settings.sourceFileName = source;
        try {
            ExportToCsv(settings, list.Items(), records);
            ADD_FAILURE() << target << " was written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("it is the source file"), std::string::npos) << e.what();
        }
        EXPECT_EQ(Read(source), original) << target;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), ptrdiff_t(targets.size()) - 1);

    // Another file of the same name elsewhere is no reason to refuse.
    TExportSettings settings;
    settings.fileName = dir_.File("other.csv");
    settings.sourceFileName = source;
    ExportToCsv(settings, list.Items(), records);
    EXPECT_EQ(Read(settings.fileName).substr(0, 9), "Time[sec]");
}

// UTF-8 on request: a byte-order mark, then the header's texts as UTF-8;
// the library's own bytes (Windows-1252) otherwise.
TEST_F(CsvExport, EncodingOfTheHeader) {
    DataRecording rec = TwoChannels(1);
    // The record's bytes are Windows-1252: 0x80 is the euro sign there, not a control.
    rec.channels[1] = SyncChannel("500000;1", "Temperatur", "\xC2\xB0" "C\xC2\x80", [](int64_t) { return 1.0; });
    Open(rec);
    TChannelList list;
    const std::vector<TKXChannel> records = ReadChannelRecords();
    list.Fill(records);
    TExportSettings settings;
    settings.fileName = dir_.File("enc.csv");
    settings.columnSeparator = ';';
    ExportToCsv(settings, list.Items(), records);
    EXPECT_EQ(Read(settings.fileName).rfind("Time[sec];A[V];Temperatur[\xB0" "C\x80];\r\n0.0", 0), 0u);
    settings.utf8 = true;
    ExportToCsv(settings, list.Items(), records);
    EXPECT_EQ(Read(settings.fileName).rfind("\xEF\xBB\xBFTime[sec];A[V];Temperatur[\xC2\xB0" "C\xE2\x82\xAC];\r\n0.0", 0), 0u);
}

// Block statistics: each row holds the library's reduced record of a block
// with its RMS in the channel's units, the record of a stored level, or the
// combination of several rows; a channel without the row keeps its columns
// empty.
TEST_F(CsvExport, BlockStatisticsAreTheLibrarysRecords) {
    DataRecording rec;
    rec.intervals = {{0, 2500}};
    rec.channels = {SyncChannel("500000;0", "P", "bar", [](int64_t s) { return double(s % 7); }),
                    SyncChannel("500000;1", "Q", "V", [](int64_t s) { return double(s % 3); })};
    rec.channels[0].element.Value("Scale", 2.0);
    rec.channels[1].element.Value("Offset", 0.5);
    for (DataChannel& c : rec.channels)
        c.reduced = [](int level, int64_t b) {
            return std::array<double, 4>{double(b) - 5, double(b) * 2, double(b) / 4, 1.0 + double(level) + double(b % 3)};
        };
    // Opened through the binding, as the converter opens a file.
    TKXFileInfo info;
    ASSERT_EQ(KXDataReaderLib::Library().Open(KXDataReaderLib::WideFileName(Write(rec)), info), kxOK);
    // The exports keep the RMS as stored; in the channel's units (a x + b) it
    // is sqrt(a² RMS² + 2 b average - b²), the average being the scaled one.
    const auto physical = [](std::vector<TKXReducedValue>& records, double a, double b) {
        for (TKXReducedValue& r : records) r.dRMS = std::sqrt(a * a * r.dRMS * r.dRMS + 2 * b * r.dAve - b * b);
    };
    TChannelList list;
    const std::vector<TKXChannel> records = ReadChannelRecords();
    list.Fill(records);
    std::vector<TKXReducedValue> stored(25);
    int32_t count = 0;
    double duration = 0;
    ASSERT_EQ(KXGetReducedValuesCount(records[0].dwIndex, &count, &duration), kxOK);
    ASSERT_EQ(count, 25);
    ASSERT_EQ(KXGetReducedValues(records[0].dwIndex, 0, 25, stored.data()), kxOK);
    physical(stored, 2.0, 0.0);

    TExportSettings settings;
    settings.fileName = dir_.File("blocks.csv");
    settings.columnSeparator = ';';
    settings.reducedLevel = kFinestLevel;
    ExportRecording(settings, TExportFormat::Csv, list.Items(), records, {}, KXDataReaderLib::Library());
    std::string want = "Time[sec];P Min[bar];P Max[bar];P Avg[bar];P RMS[bar];Q Min[V];Q Max[V];Q Avg[V];Q RMS[V];\r\n";
    const auto line = [](const TKXReducedValue& v) {
        char text[128];
        std::snprintf(text, sizeof text, "%.6f;%.6f;%.6f;%.6f;", v.dMin, v.dMax, v.dAve, v.dRMS);
        return std::string(text);
    };
    std::vector<TKXReducedValue> other(25);
    ASSERT_EQ(KXGetReducedValues(records[1].dwIndex, 0, 25, other.data()), kxOK);
    physical(other, 1.0, 0.5);
    for (int b = 0; b < 25; ++b) {
        char time[32];
        std::snprintf(time, sizeof time, "%.4f;", stored[size_t(b)].dTimeStamp);
        want += time + line(stored[size_t(b)]) + line(other[size_t(b)]) + "\r\n";
    }
    EXPECT_EQ(Read(settings.fileName), want);
    // Stored level 0 is the same blocks, read by the core.
    settings.reducedLevel = 0;
    ExportRecording(settings, TExportFormat::Csv, list.Items(), records, {}, KXDataReaderLib::Library());
    EXPECT_EQ(Read(settings.fileName), want);

    // Stored level 1: the writer's records of its blocks of 20 blocks (2 s),
    // in the channels' units.
    settings.reducedLevel = 1;
    ExportRecording(settings, TExportFormat::Csv, list.Items(), records, {}, KXDataReaderLib::Library());
    std::string level1 = "Time[sec];P Min[bar];P Max[bar];P Avg[bar];P RMS[bar];Q Min[V];Q Max[V];Q Avg[V];Q RMS[V];\r\n";
    for (int b = 0; b < 2; ++b) {
        const double rms = 2.0 + double(b % 3);
        const TKXReducedValue p{2.0 * b, 2 * (b / 4.0), 2 * (b - 5.0), 2 * (2.0 * b), 2 * rms};
        const double qAverage = b / 4.0 + 0.5;
        const TKXReducedValue q{2.0 * b, qAverage, b - 5.0 + 0.5, 2.0 * b + 0.5, std::sqrt(rms * rms + 2 * 0.5 * qAverage - 0.25)};
        char time[32];
        std::snprintf(time, sizeof time, "%.4f;", 2.0 * b);
        level1 += time + line(p) + line(q) + "\r\n";
    }
    EXPECT_EQ(Read(settings.fileName), level1);

    // Rows of ten blocks, the last of five; only P ticked.
    list.SetChecked(1, false);
    settings.reducedLevel = kFinestLevel;
    settings.combine = 10;
    ExportRecording(settings, TExportFormat::Csv, list.Items(), records, {}, KXDataReaderLib::Library());
    std::string combined = "Time[sec];P Min[bar];P Max[bar];P Avg[bar];P RMS[bar];\r\n";
    for (int first = 0; first < 25; first += 10) {
        const int last = std::min(first + 10, 25);
        TKXReducedValue v{stored[size_t(first)].dTimeStamp, 0, stored[size_t(first)].dMin, stored[size_t(first)].dMax, 0};
        double squares = 0;
        for (int b = first; b < last; ++b) {
            v.dMin = std::min(v.dMin, stored[size_t(b)].dMin);
            v.dMax = std::max(v.dMax, stored[size_t(b)].dMax);
            v.dAve += stored[size_t(b)].dAve / (last - first);
            squares += stored[size_t(b)].dRMS * stored[size_t(b)].dRMS;
        }
        v.dRMS = std::sqrt(squares / (last - first));
        char time[32];
        std::snprintf(time, sizeof time, "%.4f;", v.dTimeStamp);
        combined += time + line(v) + "\r\n";
    }
    EXPECT_EQ(Read(settings.fileName), combined);

    // Other formats keep the samples only.
    settings.fileName = dir_.File("blocks.h5");
    EXPECT_THROW(ExportRecording(settings, TExportFormat::Hdf5, list.Items(), records, {}, KXDataReaderLib::Library()),
                 KXDataReaderLib::EUserMistake);
}

// A single value the recorder never got does not sink the export: its column
// is empty (the header keeps its name), every other column is what the
// export without it holds, and a note names it.
TEST_F(ExportFixture, AValueNeverStoredLeavesItsColumnEmpty) {
    OpenNeverSet();
    EXPECT_EQ(ExportNoting(Settings("all.csv")), std::vector<std::string>{kNeverSetNote});
    list_.SetChecked(list_.Count() - 1, false);
    EXPECT_EQ(ExportNoting(Settings("without.csv")), std::vector<std::string>{});
    const std::string all = Read(Settings("all.csv").fileName), without = Read(Settings("without.csv").fileName);
    const size_t header = without.find("\r\n");
    EXPECT_EQ(all.substr(0, header + 13), without.substr(0, header) + "Never set[u]\t");
    EXPECT_EQ(all.substr(header + 13), without.substr(header));
}

// A single value that is stored but cannot be read fails every format with
// the core's reason, and leaves no file.
TEST_F(ExportFixture, ADamagedSingleValueStillFailsTheExport) {
    CatalogueRecording rec = KindsRecording({.extras = true});
    rec.rec.editStreams = [](std::map<std::string, Bytes>& streams) { streams["OWNSV15"].resize(8); };
    OpenForExport(rec.rec);
    for (int i = 0; i < list_.Count(); ++i) list_.SetChecked(i, true);
    for (const char* name : {"out.csv", "out.h5", "out.mat"}) {
        const TExportFormat format = FormatOf(name);
        if ((format == TExportFormat::Hdf5 && !Hdf5Available()) || (format == TExportFormat::Mat && !MatAvailable())) continue;
        try {
            ExportNoting(Settings(name));
            ADD_FAILURE() << name << ": the export did not fail";
        } catch (const KXDataReaderLib::EKXError& e) {
            EXPECT_EQ(e.Reason(), "stream OWNSV15: position 16 lies past the end, on page 0") << name;
        }
        EXPECT_FALSE(std::filesystem::exists(Settings(name).fileName)) << name;
    }
}

// Channels of different rates share the CSV's rows; the export says so (a
// command line prints it), and only for CSV.
TEST_F(ExportFixture, DifferentRatesInOneCsvAreSaid) {
    DataRecording rec;
    rec.intervals = {{0, 400}};
    rec.channels = {SyncChannel("500000;0", "A", "V", [](int64_t s) { return double(s); }),
                    SyncChannel("500000;1", "B", "V", [](int64_t s) { return double(s); }),
                    SyncChannel("500000;2", "C", "V", [](int64_t s) { return double(s); })};
    rec.channels[2].srdiv = 4;
    OpenForExport(rec);
    const auto hints = [&](const char* name, std::vector<bool> ticks) {
        for (size_t i = 0; i < ticks.size(); ++i) list_.SetChecked(int(i), ticks[i]);
        TExportSettings settings = Settings(name);
        std::vector<std::string> said;
        settings.hint = [&](const std::string& hint) { said.push_back(hint); };
        ExportRecording(settings, FormatOf(name), list_.Items(), records_, {}, KXDataReaderLib::Library());
        return said.size();
    };
    EXPECT_EQ(hints("same.csv", {true, true, false}), 0u);
    EXPECT_EQ(hints("mixed.csv", {true, false, true}), 1u);
    if (Hdf5Available()) {
        EXPECT_EQ(hints("mixed.h5", {true, false, true}), 0u);
    }
}
