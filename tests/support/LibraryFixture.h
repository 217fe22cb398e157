#pragma once
// Tests that open recordings through the library's exports: a reader exists
// for each test, and recordings are written into the test's own folder.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DataWriter.h"
#include "KXDataReaderLib.h"
#include "TempDir.h"

namespace kxdtest {

// A synchronous channel whose raw value (a double) at sample s is value(s).
inline DataChannel SyncChannel(const std::string& key, const std::string& name, const std::string& unit,
                               std::function<double(int64_t)> value, const std::string& description = "") {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name).Value("Unit", unit).Value("Description", description);
    c.dataType = 7;
    c.raw = [value](int64_t s) { return Encode(7, value(s)); };
    return c;
}

// An asynchronous int16 array channel: sample i at i * spacing seconds, its
// element k holding value(i, k).
inline DataChannel AsyncArrayChannel(const std::string& key, const std::string& name, int arraySize, int samples,
                                     double spacing, std::function<double(int, int)> value) {
    DataChannel c;
    c.key = key;
    c.element = ChannelElement("OutputChannel", key, name);
    c.kind = DataChannel::Kind::Async;
    c.dataType = 2;
    c.arraySize = arraySize;
    for (int i = 0; i < samples; ++i) {
        Bytes raw;
        for (int k = 0; k < arraySize; ++k) {
            const Bytes v = Encode(2, value(i, k));
            raw.insert(raw.end(), v.begin(), v.end());
        }
        c.samples.push_back({i * spacing, raw});
    }
    return c;
}

class LibraryFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KXInit(), 0); }
    void TearDown() override {
        KXCloseDataFile();
        KXDeInit();
    }
    std::string Write(const DataRecording& rec, const std::string& name = "rec.kxd") {
        return dir_.Write(name, BuildDataRecording(rec).bytes);
    }
    void Open(const DataRecording& rec) {
        KXCloseDataFile();
        TKXFileInfo info;
        ASSERT_EQ(KXOpenDataFile(Write(rec).c_str(), &info), kxOK);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir_;
};

}  // namespace kxdtest
