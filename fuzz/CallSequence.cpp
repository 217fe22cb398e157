/*
 * Runs sequences of reader calls and checks that each answers as a freshly started reader would.
 * Perform turns a Call into an Answer holding the status, the numbers and the raw output buffers.
 * CFreshModel::Fresh produces and keeps the reference answers, and Check compares a whole sequence
 * with them. The sequences come from raw bytes through DecodeCalls or from random numbers through
 * RandomCalls, which draws its arguments from what Shape found in each recording. Everything
 * shares the library's one global reader, so these runs must not overlap.
 */
#include "CallSequence.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "KXDataReaderLib.h"

namespace kxdfuzz {

namespace {

constexpr int32_t kMaxCount = 64;      // samples or records one call may ask for
constexpr int64_t kMaxPerSample = 4096;  // values per sample a buffer is sized for
constexpr int32_t kSlack = 64;         // values behind what a call may write, to catch a stray one

// Indexed by Call::Kind, so the order must follow that enumeration; the assertion below checks
// only the number of names.
const char* const kNames[] = {"Open", "Close", "ChannelList", "SampleCount", "Samples", "Factors", "ReducedCount",
                              "Reduced", "DerivedInfo", "DerivedData", "TextCount", "Texts", "TriggerCount",
                              "TriggerTime", "TriggerInfo", "TriggerData", "Events", "StoringType", "HeaderEntries"};
static_assert(sizeof kNames / sizeof *kNames == Call::kKinds);

template <typename T>
void Append(std::string& bytes, const T* data, size_t n) {
    bytes.append(reinterpret_cast<const char*>(data), n * sizeof(T));
}

// Values per sample a read of channel index may write: the product of its
// array axes, at least 1.
int64_t PerSample(int32_t index) {
    const int32_t axes = KXGetArrayInfoCount(index);
    int64_t product = 1;
    // Without axes, with more than 16, or when the list cannot be read, the answer is 1. Limiting
    // the product at every axis keeps it from overflowing: axes of 100 and 50 give 100, then 5000
    // cut to 4096.
    if (axes > 0 && axes <= 16) {
        std::vector<TKXArrayInfo> info(static_cast<size_t>(axes));
        if (KXGetArrayInfoList(index, info.data()) == kxOK)
            for (const TKXArrayInfo& a : info) product = std::min(kMaxPerSample, product * std::clamp(a.dwSize, 1, 1 << 20));
    }
    return product;
}

// The array size the channel list gives list position p, at least 1.
int64_t ListedPerSample(int32_t p) {
    int32_t index = 0, color = 0, arraySize = 1;
    char name[100], unit[20], description[200];
    if (KXGetChannelListItem(p, &index, name, unit, description, &color, &arraySize, 100) != kxOK) return 1;
    return std::clamp<int64_t>(arraySize, 1, kMaxPerSample);
}

// A fixed filler, because whole buffers enter the Answer: places a call leaves alone are equal in
// both runs, and a stray write made in only one of them shows as a difference.
std::vector<double> Filled(size_t n) { return std::vector<double>(n, -12345.5); }

// An implausible count is recorded but no list is read for it. The records are filled byte by
// byte, padding included, so that untouched bytes compare equal; the one extra record shows a
// write past the end.
template <typename Count, typename List>
void AppendList(Answer& out, Count count, List list) {
    const int32_t n = count();
    out.numbers.push_back(n);
    if (n < 0 || n > 100000) return;
    std::vector<TKXChannel> records(size_t(n) + 1);
    std::memset(records.data(), 0x5A, records.size() * sizeof(TKXChannel));
    out.numbers.push_back(list(records.data()));
    Append(out.bytes, records.data(), records.size());
}

}  // namespace

std::string Describe(const Call& c) {
    std::ostringstream s;
    s << kNames[c.kind] << "(" << c.a << ", " << c.b << ", " << c.position << ", " << c.count << ")";
    return s.str();
}

bool Answer::operator==(const Answer& o) const {
    // Bit for bit: NaN equals NaN, -0 differs from 0.
    return status == o.status && numbers.size() == o.numbers.size() &&
           (numbers.empty() || std::memcmp(numbers.data(), o.numbers.data(), numbers.size() * sizeof(double)) == 0) &&
           bytes == o.bytes;
}

std::string Describe(const Answer& a) {
    std::ostringstream s;
    // 17 significant digits tell any two different doubles apart.
    s.precision(17);
    s << "status " << a.status << ", numbers [";
    for (size_t i = 0; i < a.numbers.size() && i < 12; ++i) s << (i ? " " : "") << a.numbers[i];
    if (a.numbers.size() > 12) s << " ...";
    s << "], " << a.bytes.size() << " bytes";
    return s.str();
}

// Negative counts down to -2 are passed on to the library as they are, while the buffers are sized
// as if they were 0. Outputs start from fixed values such as -7, so one that a call leaves unset
// is the same in every run.
Answer Perform(const Call& c, const Opener& opener) {
    Answer out;
    const int32_t count = std::clamp(c.count, -2, kMaxCount);
    switch (c.kind) {
    case Call::Open:
        // Closed first, so the opener always starts with no recording open.
        KXCloseDataFile();
        out.status = opener(c.a);
        break;
    case Call::Close:
        out.status = KXCloseDataFile();
        break;
    case Call::ChannelList:
        AppendList(out, KXGetChannelListCount, KXGetChannelList);
        AppendList(out, KXGetTextChannelListCount, KXGetTextChannelList);
        break;
    case Call::SampleCount:
        out.status = KXGetScaledSamplesCount(c.a);
        break;
    case Call::Samples: {
        const int64_t n = std::max(0, count);
        // Ten samples of a channel with 3 values each get 10 * 3 + 64 = 94 values and 10 + 64 = 74
        // times.
        std::vector<double> values = Filled(size_t(n * PerSample(c.a) + kSlack)), times = Filled(size_t(n + kSlack));
        out.status = KXGetScaledSamples(c.a, c.position, count, values.data(), times.data());
        Append(out.bytes, values.data(), values.size());
        Append(out.bytes, times.data(), times.size());
        break;
    }
    case Call::Factors: {
        double scale = -1, offset = -1;
        out.status = KXGetChannelFactors(c.a, &scale, &offset);
        out.numbers = {scale, offset};
        break;
    }
    case Call::ReducedCount: {
        int32_t n = -7;
        double duration = -7;
        out.status = KXGetReducedValuesCount(c.a, &n, &duration);
        out.numbers = {double(n), duration};
        break;
    }
    case Call::Reduced: {
        std::vector<TKXReducedValue> records(size_t(std::max(0, count) + 4));
        std::memset(records.data(), 0x5A, records.size() * sizeof(TKXReducedValue));
        // This call takes a 32-bit position. Clamping keeps a far position far; a plain cast could
        // wrap it round to an ordinary one.
        out.status = KXGetReducedValues(c.a, int32_t(std::clamp<int64_t>(c.position, INT32_MIN, INT32_MAX)), count,
                                        records.data());
        Append(out.bytes, records.data(), records.size());
        break;
    }
    case Call::DerivedInfo: {
        char name[120] = {}, xUnit[40] = {}, yUnit[40] = {};
        double xStart = -7, rate = -7;
        int32_t length = -7;
        out.numbers.push_back(KXGetReducedDataChannelNameF(c.a, name, sizeof name));
        out.status = KXGetRecudedDataChannelInfoF(c.a, xUnit, sizeof xUnit, yUnit, sizeof yUnit, &xStart, &length, &rate);
        out.numbers.insert(out.numbers.end(), {xStart, double(length), rate});
        // The whole arrays are kept, not just the text up to its NUL, so bytes written behind the
        // text are compared too.
        out.bytes.append(name, sizeof name).append(xUnit, sizeof xUnit).append(yUnit, sizeof yUnit);
        break;
    }
    case Call::DerivedData: {
        std::vector<double> values = Filled(size_t(std::max(0, count) + kSlack)), times = Filled(values.size());
        // Here the times come before the values, the reverse of KXGetScaledSamples.
        out.status = KXGetRecudedDataF(c.a, times.data(), values.data(),
                                       int32_t(std::clamp<int64_t>(c.position, INT32_MIN, INT32_MAX)), count);
        Append(out.bytes, values.data(), values.size());
        Append(out.bytes, times.data(), times.size());
        break;
    }
    case Call::TextCount:
        out.status = KXGetTextValuesCount(c.a);
        break;
    case Call::Texts: {
        // A single-value text is written whole whatever the count: room for one.
        const int64_t n = std::max(1, count);
        std::string text(size_t(n * PerSample(c.a) + kSlack), '\x5A');
        std::vector<double> times = Filled(size_t(n + kSlack));
        out.status = KXGetTextValues(c.a, int32_t(std::clamp<int64_t>(c.position, INT32_MIN, INT32_MAX)), count,
                                     text.data(), times.data());
        out.bytes = text;
        Append(out.bytes, times.data(), times.size());
        break;
    }
    case Call::TriggerCount:
        out.status = KXGetTriggerDataTriggerCountF();
        break;
    case Call::TriggerTime:
        out.numbers = {KXGetTriggerDataTriggerTimeF(c.a)};
        break;
    case Call::TriggerInfo: {
        char xUnit[40] = {}, yUnit[40] = {};
        double xStart = -7, length = -7, rate = -7;
        int32_t kind = -7;
        out.status = KXGetTriggerDataChannelInfoF(c.a, c.b, xUnit, sizeof xUnit, yUnit, sizeof yUnit, &xStart, &length,
                                                  &rate, &kind);
        out.numbers = {xStart, length, rate, double(kind)};
        out.bytes.append(xUnit, sizeof xUnit).append(yUnit, sizeof yUnit);
        break;
    }
    case Call::TriggerData: {
        const int64_t n = std::max(0, count);
        // c.b is a place in the channel list, not a channel index, so the size comes from
        // ListedPerSample. The start is passed as a double, which rounds positions near the 64-bit
        // limits.
        std::vector<double> values = Filled(size_t(n * ListedPerSample(c.b) + kSlack)), times = Filled(size_t(n + kSlack));
        out.status = KXGetTriggerDataF(c.a, c.b, values.data(), times.data(), double(c.position), count);
        Append(out.bytes, values.data(), values.size());
        Append(out.bytes, times.data(), times.size());
        break;
    }
    case Call::Events: {
        const int32_t n = KXGetEventListCount();
        out.numbers.push_back(n);
        if (n >= 0 && n <= 100000) {
            std::vector<TKXEvent> list(size_t(n) + 1);
            std::memset(list.data(), 0x5A, list.size() * sizeof(TKXEvent));
            out.status = KXGetEventList(list.data());
            Append(out.bytes, list.data(), list.size());
        }
        break;
    }
    case Call::StoringType:
        out.status = KXGetStoringType();
        break;
    case Call::HeaderEntries: {
        AppendList(out, KXGetHeaderEntryCount, KXGetHeaderEntryList);
        char text[300];
        // Asks one entry before the first and one behind the last as well: with 3 entries h runs
        // from -1 to 3. The text is refilled each time so nothing carries over from the entry
        // before.
        for (int32_t h = -1; h <= std::min(KXGetHeaderEntryCount(), 16); ++h) {
            std::memset(text, 0x5A, sizeof text);
            out.numbers.push_back(KXGetHeaderEntryTextF(h, text, sizeof text));
            out.bytes.append(text, sizeof text);
        }
        break;
    }
    case Call::kKinds:
        break;
    }
    return out;
}

// Answers the call on a reader that has done nothing but open the given recording; -1 leaves none
// open. Each pair of recording and call is worked out once and kept. Check holds pointers to these
// answers while more are added, so fresh_ must be a container whose elements stay in place.
const Answer& CFreshModel::Fresh(int32_t recording, const Call& call) {
    const auto key = std::make_pair(recording, call);
    if (auto it = fresh_.find(key); it != fresh_.end()) return it->second;
    KXDeInit();
    KXInit();
    if (recording >= 0) opener_(recording);
    Answer answer = Perform(call, opener_);
    KXDeInit();
    return fresh_.emplace(key, std::move(answer)).first->second;
}

// Returns an empty string when every step agrees, otherwise a report on the first step that does
// not, with all the steps that led to it.
std::string CFreshModel::Check(const std::vector<Call>& steps) {
    // The fresh answers first: each needs the one global reader for itself.
    std::vector<const Answer*> expected;
    int32_t current = -1;
    for (const Call& step : steps) {
        // An Open is asked with no recording, since Perform opens it itself. For Open 2, Samples,
        // Close, Samples the recordings asked for are -1, 2, 2 and -1.
        expected.push_back(&Fresh(step.kind == Call::Open ? -1 : current, step));
        if (step.kind == Call::Open) current = step.a;
        if (step.kind == Call::Close) current = -1;
    }
    // From here one reader goes through all the steps without a restart, so whatever an earlier
    // call leaves behind can reach a later one.
    KXDeInit();
    KXInit();
    std::string failure;
    for (size_t i = 0; i < steps.size() && failure.empty(); ++i) {
        const Answer got = Perform(steps[i], opener_);
        if (got == *expected[i]) continue;
        std::ostringstream s;
        s << "step " << i << " " << Describe(steps[i]) << " answered " << Describe(got) << "; a fresh reader answers "
          << Describe(*expected[i]);
        // Both ends are given because the buffers may differ in length; a buffer that is merely
        // shorter then differs from its end on.
        const auto [mine, theirs] = std::mismatch(got.bytes.begin(), got.bytes.end(), expected[i]->bytes.begin(),
                                                  expected[i]->bytes.end());
        if (mine != got.bytes.end() || theirs != expected[i]->bytes.end())
            s << " (buffers differ from byte " << (mine - got.bytes.begin()) << ")";
        s << "\nsteps:";
        for (size_t k = 0; k <= i; ++k) s << " " << Describe(steps[k]);
        failure = s.str();
    }
    KXDeInit();
    return failure;
}

// Each step takes six bytes, and bytes missing at the end read as 0, so every input decodes to
// some sequence.
std::vector<Call> DecodeCalls(const uint8_t* data, size_t size, int32_t recordings, size_t maxSteps) {
    std::vector<Call> calls;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size && calls.size() < maxSteps) {
        Call c;
        c.kind = Call::Kind(next() % Call::kKinds);
        const uint8_t a = next();
        // recordings must be 1 to 255, as it is narrowed to a byte and divided by. Other calls get
        // -2 to 37, which includes invalid indices below 0.
        c.a = c.kind == Call::Open ? int32_t(a % uint8_t(recordings)) : int32_t(a % 40) - 2;
        c.b = int32_t(next() % 40) - 2;
        const uint16_t position = uint16_t(next() | next() << 8);
        // The top values stand for positions far out, near the 64-bit limits.
        c.position = position >= 0xFFF0 ? (position & 1 ? INT64_MAX - (position & 0xE) : INT64_MIN + (position & 0xE))
                                        : int64_t(position) - 4;
        // Gives -2 to 65; Perform cuts 65 down to kMaxCount.
        c.count = int32_t(next() % (kMaxCount + 4)) - 2;
        calls.push_back(c);
    }
    return calls;
}

// Measures a recording so that RandomCalls can aim near its limits. One that does not open keeps
// the default shape, and counts below 0 become 0.
RecordingShape Shape(int32_t recording, const Opener& opener) {
    RecordingShape shape;
    KXDeInit();
    KXInit();
    if (opener(recording) == kxOK) {
        shape.listed = std::max(0, KXGetChannelListCount());
        std::vector<TKXChannel> list(size_t(shape.listed) + 1);
        if (shape.listed > 0) KXGetChannelList(list.data());
        for (int32_t p = 0; p < shape.listed; ++p) shape.channels = std::max(shape.channels, list[size_t(p)].dwIndex + 1);
        // The text channels and header entries are added to the highest listed index plus one:
        // with a highest index of 7, 2 text channels and 1 header entry, indices 0 to 10 are
        // covered.
        shape.channels += std::max(0, KXGetTextChannelListCount()) + std::max(0, KXGetHeaderEntryCount());
        for (int32_t i = 0; i < shape.channels; ++i) shape.mostSamples = std::max(shape.mostSamples, KXGetScaledSamplesCount(i));
        shape.triggers = std::max(0, KXGetTriggerDataTriggerCountF());
        shape.derived = std::max(0, KXGetReducedDataChannelCountF());
    }
    KXDeInit();
    return shape;
}

// shapes must not be empty, since a recording is drawn from it at once. The sequence starts with
// an Open, even when steps is 0.
std::vector<Call> RandomCalls(std::mt19937_64& random, const std::vector<RecordingShape>& shapes, size_t steps) {
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
    std::vector<Call> calls;
    int32_t current = int32_t(pick(0, int64_t(shapes.size()) - 1));
    calls.push_back({Call::Open, current});
    while (calls.size() < steps) {
        Call c;
        c.kind = Call::Kind(pick(Call::Open, Call::kKinds - 1));
        // Opens and closes are rarer than questions.
        if ((c.kind == Call::Open || c.kind == Call::Close) && pick(0, 3) != 0) c.kind = Call::Samples;
        // A Close leaves current alone, so the questions after it still get arguments that suited
        // the last recording.
        if (c.kind == Call::Open) current = int32_t(pick(0, int64_t(shapes.size()) - 1));
        const RecordingShape& s = shapes[size_t(current)];
        // The ranges run from -1 up to the count itself, one invalid value on each side: with 3
        // triggers, -1 to 3.
        switch (c.kind) {
        case Call::Open: c.a = current; break;
        case Call::DerivedInfo:
        case Call::DerivedData: c.a = int32_t(pick(-1, s.derived)); break;
        case Call::TriggerTime:
        case Call::TriggerInfo:
        case Call::TriggerData:
            c.a = int32_t(pick(-1, s.triggers));
            c.b = int32_t(pick(-1, s.listed));
            break;
        default: c.a = int32_t(pick(-1, s.channels)); break;
        }
        // Positions from the start, the middle and the end of the data.
        const int64_t end = std::max<int64_t>(s.mostSamples, 1);
        switch (pick(0, 3)) {
        case 0: c.position = pick(-1, 8); break;
        // With 1000 samples this case covers all of them, the next one 930 to 1002, so that reads
        // cross the end, and the last goes to the 64-bit limit one time in four.
        case 1: c.position = pick(0, end); break;
        case 2: c.position = end - pick(-2, 70); break;
        default: c.position = pick(0, 3) == 0 ? INT64_MAX - pick(0, 3) : pick(0, end / 2); break;
        }
        // One call in ten asks for -1 or 0 samples, the others for 1 to 64.
        c.count = int32_t(pick(0, 9) == 0 ? pick(-1, 0) : pick(1, kMaxCount));
        calls.push_back(c);
    }
    return calls;
}

}  // namespace kxdfuzz
