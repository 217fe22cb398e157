#pragma once
// Calls through the exports, as data: a sequence of them can be generated at
// random, decoded from a fuzzer's bytes, replayed, and each answer compared
// with what a fresh reader answers to that call alone. Whatever a reader
// keeps between calls (caches, cursors, stream positions, what a failed open
// left) must never show in an answer.

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kxdfuzz {

struct Call {
    enum Kind : int32_t {
        Open,  // close, then open recording a (a file that fails to open is a recording too)
        Close,
        ChannelList,
        SampleCount,
        Samples,
        Factors,
        ReducedCount,
        Reduced,
        DerivedInfo,
        DerivedData,
        TextCount,
        Texts,
        TriggerCount,
        TriggerTime,
        TriggerInfo,
        TriggerData,
        Events,
        StoringType,
        HeaderEntries,
        kKinds
    };
    Kind kind = ChannelList;
    int32_t a = 0;         // recording, channel index, derived index, trigger
    int32_t b = 0;         // list position (trigger calls)
    int64_t position = 0;  // first sample or record
    int32_t count = 0;     // samples or records asked for

    auto Tie() const { return std::tie(kind, a, b, position, count); }
    bool operator<(const Call& o) const { return Tie() < o.Tie(); }
};

std::string Describe(const Call& call);

// Everything a call gave back: its status or value, and every byte of every
// buffer it was handed (prefilled alike, so a stray write shows too).
struct Answer {
    int64_t status = 0;
    std::vector<double> numbers;
    std::string bytes;
    bool operator==(const Answer& o) const;
};
std::string Describe(const Answer& answer);

// Opens recording `index` on the initialised global reader; its status.
using Opener = std::function<int32_t(int32_t index)>;

// Makes a call on the global reader (Open through opener).
Answer Perform(const Call& call, const Opener& opener);

// What an answer is compared with: a fresh reader (KXInit), the recording the
// sequence last opened (or none after a close or at the start), then only
// this call. Answers are kept per (recording, call).
class CFreshModel {
public:
    explicit CFreshModel(Opener opener) : opener_(std::move(opener)) {}
    // Replays steps on one reader and compares each answer; the first
    // disagreement, described with the steps up to it, or "" when none.
    // Leaves the library deinitialised.
    std::string Check(const std::vector<Call>& steps);

private:
    const Answer& Fresh(int32_t recording, const Call& call);
    Opener opener_;
    std::map<std::pair<int32_t, Call>, Answer> fresh_;
};

// Decodes a call sequence from arbitrary bytes (a fuzzer's input): at most
// maxSteps calls, every argument taken from the bytes.
std::vector<Call> DecodeCalls(const uint8_t* data, size_t size, int32_t recordings, size_t maxSteps);

// What a random sequence is drawn from: per recording, the counts that make
// positions land near the data.
struct RecordingShape {
    int32_t channels = 0;        // highest channel index + 1
    int32_t listed = 0;          // channel list length
    int32_t triggers = 0;
    int32_t derived = 0;
    int64_t mostSamples = 0;     // of any channel
};
RecordingShape Shape(int32_t recording, const Opener& opener);

std::vector<Call> RandomCalls(std::mt19937_64& random, const std::vector<RecordingShape>& shapes, size_t steps);

}  // namespace kxdfuzz
