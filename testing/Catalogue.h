#pragma once
// Recordings of every kind the writer can make, with what a reader must find
// in them: the tests that compare answers across tools and call orders all
// draw from here, so a new kind of recording reaches every one of them.

#include <array>
#include <string>
#include <vector>

#include "DataWriter.h"

namespace kxdtest {

// What a channel of the list holds once read: values per sample (arraySize
// of them) and time stamps, computed from the functions that wrote the bytes.
struct ExpectedChannel {
    std::string name;
    std::string kind;  // "sync" or "async"
    int arraySize = 1;
    std::vector<double> values, times;
};

struct CatalogueRecording {
    std::string name;
    DataRecording rec;
    std::vector<ExpectedChannel> expected;
    // The Int16 channel's records of level 0 in its units (2 x + 1): time,
    // minimum, maximum, average and RMS.
    std::vector<std::array<double, 5>> reduced;
};

// A channel of the variables group, unit "u": scaled as raw * Scale + Offset.
DataChannel VariableChannel(const std::string& key, const std::string& name, int32_t dataType);

struct KindsOptions {
    std::string headerText = "kxd recording  .x VER7.1.0 ";
    // Channels beside the basic set: an asynchronous and a synchronous
    // channel in streams of their own, single values (stored in SVINFO, in
    // an own stream, and one never stored) and a listed text single value.
    bool extras = false;
    int32_t pageDataSize = 4096;
    bool shufflePages = true;
    bool recorderOrder = false;  // unshuffled: as a recorder appends pages
    bool pageTables = true;
    // Storing intervals, [start, stop) sample numbers at 1024 Hz.
    std::vector<std::pair<int64_t, int64_t>> intervals = {{0, 1024}, {2048, 2560}};
};

// Blocks of 1/16 s at 1024 Hz, two storing intervals ([0, 1 s) and
// [2 s, 2.5 s)); synchronous channels of three types and rates, asynchronous
// ones over both intervals (a number, an array, a text), a digital port with
// a bit, a CAN message with a signal, two header entries and a key event.
CatalogueRecording KindsRecording(const KindsOptions& options = {});

// Every healthy kind: standard, mixed and reduced storing, pages of 4 KiB and
// 64 KiB, shuffled and in order, with and without page tables.
std::vector<CatalogueRecording> HealthyRecordings();

}  // namespace kxdtest
