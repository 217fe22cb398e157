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

// Every healthy kind, and which rule of the format each one exercises:
//
//   standard                    standard storing; pages of 4 KiB shuffled through
//                               the file, every stream in the page tables; tags
//                               "PAGE" and "PAG1" by turns (the "PAG1" extra
//                               fields); format 4 (46-byte entries, 32-byte page
//                               headers); event stream version 2 with the code -1;
//                               channels of their own streams (OfflineInfo), single
//                               values in SVINFO/SVDATA2, in a stream of their own
//                               and never stored, a text single value; divided
//                               rates; a digital port and a bit, a CAN message and
//                               a signal; header entries; a key event
//   mixed, reduced              the other storing kinds (reduced: no DBDATA)
//   64 KiB pages in order       large pages, one stream's pages after another's
//   no page tables              pages linked by their links alone (no ___PAGES)
//   intervals inside blocks     storing that stops inside a block and starts again
//                               inside the block the file numbers the same
//   format 2, format 3          45- and 46-byte entries (format 3's unused byte)
//   pages of another tag        a tag neither "PAGE" nor "PAG1", read like "PAGE"
//   page tables on some streams PageTableFlag on some streams only; ___PAGES
//                               records naming streams whose flag is 0 (dropped);
//                               streams chained through the table alone (NextPage
//                               -2 on every page); every last page's NextPage -2
//                               with no table entry after it
//   directory count beyond its entries
//                               entries of no stream after the last one, and a
//                               count larger than the entries the directory holds
//   rows with room between, odd levels
//                               OnlineInfo positions with unused bytes between the
//                               channels' slices and slots; an IB rate of 3 over
//                               five levels; an asynchronous channel whose first
//                               IB level is 1 (its values in DBASDAT1)
//   event stream without its end code
//                               a version-2 event stream that ends without -1; a
//                               storing trigger with a DataStoreMode
//
// Beside these the salvage tests build format 1 with the old event layout
// and an event stream of version 1, pages in the order a recorder appends
// them, long intervals with reduced levels of factor 2, and a start that
// follows a start without a stop (DataRecording::startsBefore), whose
// intervals share stored blocks.
std::vector<CatalogueRecording> HealthyRecordings();

}  // namespace kxdtest
