/*
 * Checks the order of calls the library expects: KXInit creates the reader, one file at a time is
 * opened and closed in it, and KXDeInit removes it. The tests call the exports out of order, twice
 * or with bad arguments, and compare the statuses. An open that fails must leave the caller's
 * TKXFileInfo as it was, which is shown by filling it with a marker value first and comparing
 * afterwards.
 */
#include <gtest/gtest.h>

#include "KXDataReaderLib.h"
#include "RecordingWriter.h"
#include "SetupWriter.h"
#include "TempDir.h"

using namespace kxdtest;

namespace {

// Every test starts and ends without a reader.
class Lifecycle : public testing::Test {
protected:
    // Some tests end with no reader, so both calls may fail here and their statuses are ignored.
    void TearDown() override {
        KXCloseDataFile();
        KXDeInit();
    }

    std::string GoodFile(const std::string& name) {
        SetupSpec setup;
        setup.settings = {{"SampleRate", "2500"}, {"StartStoreTime", "46000.25"}};
        RecordingSpec recording;
        recording.setup = SetupDocument(setup);
        return dir_.Write(name, BuildRecording(recording).bytes);
    }

    TempDir dir_;
};

// A marker no open here would produce. It is copied and never calculated with, so Untouched can
// compare exactly.
constexpr TKXFileInfo kUntouched{-7.0, -7.0, -7.0};

bool Untouched(const TKXFileInfo& info) {
    return info.dSampleRate == -7.0 && info.dStartStoreTime == -7.0 && info.dDuration == -7.0;
}

}  // namespace

TEST_F(Lifecycle, NoReaderAnswers) {
    TKXFileInfo info = kUntouched;
    EXPECT_EQ(KXGetVersion(), -1);
    EXPECT_EQ(KXDeInit(), 1);
    // The file is a good one, so the error can only come from the missing reader.
    EXPECT_EQ(KXOpenDataFile(GoodFile("a.kxd").c_str(), &info), kxError);
    EXPECT_TRUE(Untouched(info));
    EXPECT_EQ(KXCloseDataFile(), kxError);
}

TEST_F(Lifecycle, InitDeInitAndVersion) {
    EXPECT_EQ(KXInit(), 0);
    EXPECT_EQ(KXGetVersion(), 3000015);
    // A second KXInit answers 1 and the reader stays usable, as the version after it shows. One
    // KXDeInit then removes it: calls are not counted.
    EXPECT_EQ(KXInit(), 1);
    EXPECT_EQ(KXGetVersion(), 3000015);
    EXPECT_EQ(KXDeInit(), 0);
    EXPECT_EQ(KXGetVersion(), -1);
    EXPECT_EQ(KXDeInit(), 1);
    EXPECT_EQ(KXInit(), 0);
}

TEST_F(Lifecycle, OpenAndCloseStatuses) {
    ASSERT_EQ(KXInit(), 0);
    const std::string good = GoodFile("good.kxd");
    TKXFileInfo info = kUntouched;

    EXPECT_EQ(KXCloseDataFile(), kxOK);  // nothing open
    EXPECT_EQ(KXOpenDataFile(nullptr, &info), kxNoMemAlloc);
    EXPECT_EQ(KXOpenDataFile(good.c_str(), nullptr), kxNoMemAlloc);
    EXPECT_EQ(KXOpenDataFile(dir_.File("missing.kxd").c_str(), &info), kxCannotOpenFile);
    EXPECT_TRUE(Untouched(info));

    Bytes corrupt(200, 'x');
    EXPECT_EQ(KXOpenDataFile(dir_.Write("corrupt.kxd", corrupt).c_str(), &info), kxFileCorrupt);
    EXPECT_TRUE(Untouched(info));

    EXPECT_EQ(KXOpenDataFile(good.c_str(), &info), kxOK);
    EXPECT_EQ(info.dSampleRate, 2500.0);
    EXPECT_EQ(info.dStartStoreTime, 46000.25);
    // One sample period below zero: -1 / 2500 = -0.0004 s.
    EXPECT_EQ(info.dDuration, -1.0 / 2500);  // no storing stopped event

    // A second open is refused and the first file stays open; null arguments
    // are still answered first.
    info = kUntouched;
    EXPECT_EQ(KXOpenDataFile(good.c_str(), &info), kxFileAlreadyInUse);
    EXPECT_EQ(KXOpenDataFile(nullptr, &info), kxNoMemAlloc);
    EXPECT_TRUE(Untouched(info));

    EXPECT_EQ(KXCloseDataFile(), kxOK);
    EXPECT_EQ(KXCloseDataFile(), kxOK);
    // Once closed, the same file no longer counts as in use.
    EXPECT_EQ(KXOpenDataFile(good.c_str(), &info), kxOK);
}

TEST_F(Lifecycle, FailedOpenLeavesTheLibraryReadyForTheNextFile) {
    ASSERT_EQ(KXInit(), 0);
    TKXFileInfo info = kUntouched;
    ContainerSpec spec;
    StreamSpec setup;
    setup.name = "SETUP___";
    setup.data = Bytes(100, 'x');
    // Spreads the 100 bytes of setup over ten pages.
    setup.pageDataSize = 10;
    spec.streams = {setup};
    ContainerImage image = BuildContainer(spec);
    image.bytes[125] = 1;
    EXPECT_EQ(KXOpenDataFile(dir_.Write("flag.kxd", image.bytes).c_str(), &info), kxFileCorrupt);
    // There is no KXCloseDataFile between the two opens: had the failed one left its file open,
    // this would give kxFileAlreadyInUse.
    EXPECT_EQ(KXOpenDataFile(GoodFile("good.kxd").c_str(), &info), kxOK);
}
