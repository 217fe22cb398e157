/*
 * Calls the exports while no reader exists and compares each answer with a fixed one, then creates
 * and removes a reader and repeats a few of the calls. The number and text arguments hold known
 * values beforehand and are compared afterwards, so a write into them would show.
 */
#include <gtest/gtest.h>

#include "KXDataReaderLib.h"

// Before KXInit every export answers without touching its arguments: -1 for
// counts, indexes and the storing type, kxError for statuses, -1.0 for times.
TEST(NoReader, EveryExportGivesItsNoReaderAnswer) {
    // An assertion that stops the test: a reader left behind by an earlier test in the same
    // process would change the answers below.
    ASSERT_EQ(KXGetVersion(), -1);  // no reader exists
    // These variables are shared by the calls below, and some calls get the same one for several
    // outputs. That is harmless only as long as nothing is written to them.
    int32_t i = 7;
    double d = 7;
    char text[8] = "x";
    TKXFileInfo info{};
    TKXChannel channel{};
    TKXArrayInfo axis{};
    TKXEvent event{};
    TKXReducedValue reduced{};

    EXPECT_EQ(KXDeInit(), 1);
    // The path does not matter: with a reader, a missing file would give kxCannotOpenFile, but the
    // missing reader is answered first.
    EXPECT_EQ(KXOpenDataFile("x.kxd", &info), kxError);
    EXPECT_EQ(KXCloseDataFile(), kxError);
    // -1 sets this apart from a reader with no open file, which answers 0.
    EXPECT_EQ(KXGetStoringType(), -1);
    EXPECT_EQ(KXGetChannelListCount(), -1);
    // The pointers passed here and below are not null, so no kxNoMemAlloc is due and kxError must
    // come from the missing reader.
    EXPECT_EQ(KXGetChannelList(&channel), kxError);
    EXPECT_EQ(KXGetChannelListItem(0, &i, text, text, text, &i, &i, 8), kxError);
    EXPECT_EQ(KXGetChannelFactors(0, &d, &d), kxError);
    EXPECT_EQ(KXGetScaledSamplesCount(0), int64_t(-1));
    EXPECT_EQ(KXGetScaledSamples(0, 0, 1, &d, &d), kxError);
    EXPECT_EQ(KXGetReducedValuesCount(0, &i, &d), kxError);
    EXPECT_EQ(KXGetReducedValues(0, 0, 1, &reduced), kxError);
    EXPECT_EQ(KXGetReducedDataChannelCountF(), -1);
    EXPECT_EQ(KXGetReducedDataChannelNameF(0, text, 8), kxError);
    EXPECT_EQ(KXGetReducedDataChannelIndexF("x"), -1);
    EXPECT_EQ(KXGetRecudedDataChannelInfoF(0, text, 8, text, 8, &d, &i, &d), kxError);
    EXPECT_EQ(KXGetRecudedDataF(0, &d, &d, 0, 1), kxError);
    EXPECT_EQ(KXGetRecudedYDataF(0, &d, 0, 1), kxError);
    EXPECT_EQ(KXGetTextChannelListCount(), -1);
    EXPECT_EQ(KXGetTextChannelList(&channel), kxError);
    EXPECT_EQ(KXGetTextValuesCount(0), int64_t(-1));
    EXPECT_EQ(KXGetTextValues(0, 0, 1, text, &d), kxError);
    EXPECT_EQ(KXGetTriggerDataTriggerCountF(), -1);
    EXPECT_EQ(KXGetTriggerDataTriggerTimeF(0), -1.0);
    EXPECT_EQ(KXGetTriggerDataChannelNameF(0, text, 8), kxError);
    EXPECT_EQ(KXGetTriggerDataChannelIndexF("x"), -1);
    EXPECT_EQ(KXGetTriggerDataChannelInfoF(0, 0, text, 8, text, 8, &d, &d, &d, &i), kxError);
    EXPECT_EQ(KXGetTriggerDataF(0, 0, &d, &d, 0.0, 1), kxError);
    EXPECT_EQ(KXGetEventListCount(), -1);
    EXPECT_EQ(KXGetEventList(&event), kxError);
    EXPECT_EQ(KXGetEventListItem(0, &i, &d, text, 8), kxError);
    EXPECT_EQ(KXGetEventTimeF(0), -1.0);
    EXPECT_EQ(KXGetEventTextF(0, text, 8), kxError);
    EXPECT_EQ(KXGetArrayInfoCount(0), -1);
    EXPECT_EQ(KXGetArrayInfoList(0, &axis), kxError);
    EXPECT_EQ(KXGetArrayIndexValue(0, 0, 0, text, 8), kxError);
    EXPECT_EQ(KXGetHeaderEntryCount(), -1);
    EXPECT_EQ(KXGetHeaderEntryList(&channel), kxError);
    EXPECT_EQ(KXGetHeaderEntryText(0, text, 8), kxError);
    EXPECT_EQ(KXGetHeaderEntryTextF(0, text, 8), kxError);
    EXPECT_EQ(KXGetHeaderEntryNameF(0, text, 8), kxError);
    EXPECT_EQ(KXGetHeaderEntryIDF(0, text, 8), kxError);
    EXPECT_EQ(KXExportHeader("x.xml"), kxError);

    // Nothing was written.
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, 7.0);
    EXPECT_STREQ(text, "x");

    // After a reader came and went, the same answers again.
    ASSERT_EQ(KXInit(), 0);
    ASSERT_EQ(KXDeInit(), 0);
    // One call for each kind of answer: the version, a time and a count.
    EXPECT_EQ(KXGetVersion(), -1);
    EXPECT_EQ(KXGetEventTimeF(0), -1.0);
    EXPECT_EQ(KXGetChannelListCount(), -1);
}
