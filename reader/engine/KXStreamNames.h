#pragma once
// The streams a recording keeps by name, and what a name stands for: the
// reader finds its streams by these names, and the repair tells the streams
// apart by them.
//
//   SETUP___, SETUP__, SETUP_, SETUP   the setup document (the first found)
//   EVENTS_, EVENTS                     the event stream (the first found)
//   DBDATA                              synchronous samples, a block a row
//   IBDATA0 .. IBDATA5                  reduced values of level 0 to 5
//   DBASDAT0 .. DBASDAT2                asynchronous values, by first IB level
//   SVINFO, SVDATA2                     single values: where, and the values
//   ___PAGES                            page tables

#include <cstdint>
#include <string>

namespace kxd {

constexpr const char* kSetupStreamNames[] = {"SETUP___", "SETUP__", "SETUP_", "SETUP"};
constexpr const char* kEventStreamNames[] = {"EVENTS_", "EVENTS"};
constexpr const char* kSampleStreamName = "DBDATA";
constexpr const char* kSingleInfoStreamName = "SVINFO";
constexpr const char* kSingleDataStreamName = "SVDATA2";
constexpr const char* kPageTableStreamName = "___PAGES";
constexpr int kAsyncValueStreams = 3;
// "IBDATA" level, level 0 to 5.
std::string ReducedStreamName(int32_t level);
// "DBASDAT" level, level 0 to 2.
std::string AsyncValueStreamName(int32_t level);

enum class StreamRole : uint8_t { Other, Setup, Events, Samples, Reduced, AsyncValues, SingleInfo, SingleData, PageTable };
// What a stream of that name (exactly, up to 8 characters) stands for; level:
// the level of Reduced and AsyncValues, else -1.
StreamRole RoleOf(const char* name, int32_t* level = nullptr);

}  // namespace kxd
