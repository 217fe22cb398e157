// The MEX gateway of the +kxd package, for Octave and MATLAB alike: written
// against the C Matrix API only (mxArray, mxCreate..., mexErrMsgIdAndTxt), so
// the same source builds with Octave's mkoctfile --mex and MATLAB's mex.
//
//   kxd_mex('info', file)
//   kxd_mex('read', file, channels, range)           channels: cellstr or {}
//   kxd_mex('timebase', file, channels, range, rate, method)
//   kxd_mex('reduced', file, channel, level)          level: [] for the first
//   kxd_mex('texts', file, channel)
//
// Each call opens the recording, answers and closes it: nothing is kept
// between calls. The +kxd functions check their arguments and call this.

#include "mex.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXWindows1252.h"
#include "api/KXRecording.h"
#include "api/KXTimeBase.h"
#include "common/KXRaise.h"

namespace {

// Why a call failed: mexErrMsgIdAndTxt leaves the function without
// unwinding, so it is called only after everything here is destroyed.
struct Failure {
    // Both strings own their text, so a Failure can be thrown past the Call and the recording it
    // holds.
    std::string id, message;
};

// Raises the error for a wrong argument. Being noreturn, it lets functions such as Channel and
// Dispatch end with it instead of a return value.
[[noreturn]] void Usage(const std::string& message) { throw Failure{"kxd:usage", "kxd: " + message}; }

// Converts names, units and texts from the recording into the UTF-8 that the interpreter's strings
// and the name comparisons here use.
std::string Text(const std::string& bytes) { return kxd::TextToUtf8(bytes); }

// A null pointer stands for an argument that was not passed (see arg in Dispatch) or for an unset
// cell, and is refused like any other non-text value. The buffer from mxArrayToString belongs to
// the caller, so it is copied and released here.
std::string StringArg(const mxArray* a, const char* what) {
    if (a == nullptr || !mxIsChar(a)) Usage(std::string(what) + " must be a text");
    char* text = mxArrayToString(a);
    if (text == nullptr) Usage(std::string(what) + " must be a text");
    std::string out(text);
    mxFree(text);
    return out;
}

// A missing argument and [] both give an empty vector, which the callers read as "not given": no
// range, or the first level. Other numeric classes such as single or int32 are refused, because
// the elements are read through a pointer to double.
std::vector<double> NumbersArg(const mxArray* a, const char* what) {
    if (a == nullptr || mxIsEmpty(a)) return {};
    if (!mxIsDouble(a) || mxIsComplex(a)) Usage(std::string(what) + " must be real numbers");
    const double* p = mxGetPr(a);
    return std::vector<double>(p, p + mxGetNumberOfElements(a));
}

// An empty list means all channels to Call::Chosen, and a missing argument, {} and '' all lead
// there. A plain text counts as a list of one name; in a cell array each element must itself be a
// text.
std::vector<std::string> NamesArg(const mxArray* a) {
    std::vector<std::string> names;
    if (a == nullptr || mxIsEmpty(a)) return names;
    if (mxIsChar(a)) return {StringArg(a, "a channel name")};
    if (!mxIsCell(a)) Usage("'Channels' must be a channel name or a cell array of names");
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i) names.push_back(StringArg(mxGetCell(a, i), "a channel name"));
    return names;
}

// Copies the values into a new n x 1 array. An empty vector gives 0 x 1 and skips memcpy, as its
// data pointer may be null.
mxArray* Column(const std::vector<double>& values) {
    mxArray* a = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    if (!values.empty()) std::memcpy(mxGetPr(a), values.data(), values.size() * sizeof(double));
    return a;
}

mxArray* Scalar(double value) { return mxCreateDoubleScalar(value); }

mxArray* String(const std::string& utf8) { return mxCreateString(utf8.c_str()); }

// A struct array of n elements with these fields.
mxArray* Structs(size_t n, const std::vector<const char*>& fields) {
    // With n = 0 the result is still a struct array with these fields, so callers can rely on the
    // field names when a list is empty. The cast is there for the C signature, which takes a
    // pointer to non-const pointers.
    return mxCreateStructMatrix(n, 1, int(fields.size()), const_cast<const char**>(fields.data()));
}

// Holds the open recording for one command and turns the library's failures into Failure. It lives
// on Dispatch's stack, so it is destroyed before mexFunction reports an error.
class Call {
public:
    // Opens through file_, since the parameter has been moved from by then. Fail also needs file_
    // for its message.
    explicit Call(std::string file) : file_(std::move(file)) {
        try {
            recording_.Open(file_.c_str());
        } catch (const kxd::CKXFailure& failure) {
            Fail(failure, true);
        }
    }

    // Chooses the error identifier: kxd:open only when the file could not be opened at all,
    // kxd:damaged for other failures while opening and for those of later reads.
    [[noreturn]] void Fail(const kxd::CKXFailure& failure, bool opening) const {
        const bool missing = opening && failure.Status() == kxCannotOpenFile;
        throw Failure{missing ? "kxd:open" : "kxd:damaged",
                      "kxd: " + file_ + ": " + kxd::StatusName(failure.Status()) + ": " + failure.Reason()};
    }

    // Runs one access to the recording and reports a CKXFailure with the file's name. Other
    // exceptions pass through, which TimeBase needs for its std::invalid_argument. The plain auto
    // return type hands results back by value, so the loops below can run over a temporary.
    template <typename Fn>
    auto Guarded(Fn&& fn) {
        try {
            return fn();
        } catch (const kxd::CKXFailure& failure) {
            Fail(failure, false);
        }
    }

    kxd::CKXRecording& Recording() { return recording_; }
    const std::string& File() const { return file_; }

    // The listed channel of a name (as UTF-8), or a usage error naming it.
    kxd::ChannelDescription Channel(const std::string& name, bool textToo = false) {
        // The recording's names are converted before comparing because the name asked for is
        // UTF-8. If two channels share a name, the first listed is returned.
        for (const kxd::ChannelDescription& d : Guarded([&] { return recording_.Channels(); }))
            if (Text(d.name) == name) return d;
        // Text channels are searched second, so an ordinary channel of the same name is found
        // first.
        if (textToo)
            for (const kxd::ChannelDescription& d : Guarded([&] { return recording_.TextChannels(); }))
                if (Text(d.name) == name) return d;
        Usage(file_ + ": there is no channel \"" + name + "\"");
    }

    // Keeps the order and the repeats of the request: {'b','a','b'} gives three entries. One
    // unknown name fails the whole call.
    std::vector<kxd::ChannelDescription> Chosen(const std::vector<std::string>& names) {
        if (names.empty()) return Guarded([&] { return recording_.Channels(); });
        std::vector<kxd::ChannelDescription> out;
        for (const std::string& name : names) out.push_back(Channel(name));
        return out;
    }

private:
    std::string file_;
    kxd::CKXRecording recording_;
};

mxArray* Info(Call& call) {
    kxd::CKXRecording& r = call.Recording();
    const TKXFileInfo info = r.Info();
    mxArray* out = Structs(1, {"file", "sample_rate", "duration", "start_time", "intervals", "channels", "text_channels",
                               "header", "events"});
    mxSetField(out, 0, "file", String(call.File()));
    mxSetField(out, 0, "sample_rate", Scalar(info.dSampleRate));
    mxSetField(out, 0, "duration", Scalar(info.dDuration));
    mxSetField(out, 0, "start_time", Scalar(info.dStartStoreTime));
    const auto intervals = call.Guarded([&] { return r.Intervals(); });
    // One row per interval, starts in the first column and stops in the second. Storage runs down
    // the columns, so with 3 intervals the first start is element 0 and the first stop element 3.
    mxArray* spans = mxCreateDoubleMatrix(intervals.size(), 2, mxREAL);
    for (size_t i = 0; i < intervals.size(); ++i) {
        mxGetPr(spans)[i] = intervals[i].start;
        mxGetPr(spans)[intervals.size() + i] = intervals[i].stop;
    }
    mxSetField(out, 0, "intervals", spans);
    // The same loop fills both lists: the false pass gives "channels", the true pass
    // "text_channels".
    for (const bool text : {false, true}) {
        const auto described = call.Guarded([&] { return text ? r.TextChannels() : r.Channels(); });
        mxArray* list = Structs(described.size(), {"name", "unit", "description", "kind", "form", "rate", "samples",
                                                   "array_size", "index"});
        for (size_t i = 0; i < described.size(); ++i) {
            const kxd::ChannelDescription& d = described[i];
            mxSetField(list, i, "name", String(Text(d.name)));
            mxSetField(list, i, "unit", String(Text(d.unit)));
            mxSetField(list, i, "description", String(Text(d.description)));
            mxSetField(list, i, "kind", String(kxd::KindName(d.kind)));
            mxSetField(list, i, "form", String(d.form));
            // Only a synchronous channel has a rate of its own.
            mxSetField(list, i, "rate", Scalar(d.kind == kxd::ChannelType::Sync && d.rate > 0 ? d.rate
                                                                                            : std::numeric_limits<double>::quiet_NaN()));
            // Counted per channel through Guarded, so a failure here ends the whole info call with
            // the file named. A double holds counts exactly up to 2^53.
            mxSetField(list, i, "samples", Scalar(double(call.Guarded([&] { return r.SampleCount(d.index); }))));
            mxSetField(list, i, "array_size", Scalar(d.arraySize));
            mxSetField(list, i, "index", Scalar(d.index));
        }
        mxSetField(out, 0, text ? "text_channels" : "channels", list);
    }
    const auto entries = call.Guarded([&] { return r.HeaderEntries(); });
    mxArray* header = Structs(entries.size(), {"name", "text"});
    for (size_t i = 0; i < entries.size(); ++i) {
        mxSetField(header, i, "name", String(Text(entries[i].first)));
        mxSetField(header, i, "text", String(Text(entries[i].second)));
    }
    mxSetField(out, 0, "header", header);
    const auto events = call.Guarded([&] { return r.Events(); });
    mxArray* list = Structs(events.size(), {"type", "type_name", "time", "text"});
    for (size_t i = 0; i < events.size(); ++i) {
        mxSetField(list, i, "type", Scalar(events[i].type));
        mxSetField(list, i, "type_name", String(kxd::EventTypeLabel(events[i].type)));
        mxSetField(list, i, "time", Scalar(events[i].time));
        mxSetField(list, i, "text", String(Text(events[i].text)));
    }
    mxSetField(out, 0, "events", list);
    return out;
}

// A column of n doubles to fill, whose elements are not set. In Octave from
// __kxd_column__ (kxd_column.cc), an array of the interpreter's own, which
// it hands back without a copy; elsewhere (MATLAB) the C Matrix API's.
mxArray* Column(size_t n) {
#if defined(KXD_OCTAVE)
    // The helper takes its length as an array, which is released right after the call whether or
    // not it succeeded.
    mxArray* size = mxCreateDoubleScalar(double(n));
    mxArray* column = nullptr;
    const int failed = mexCallMATLAB(1, &column, 1, &size, "__kxd_column__");
    mxDestroyArray(size);
    // If the helper reports a failure or returns nothing, the ordinary allocation below takes
    // over. Its elements are not set either, so the caller must fill the column in both cases.
    if (failed == 0 && column != nullptr) return column;
#endif
    return mxCreateUninitNumericMatrix(n, 1, mxDOUBLE_CLASS, mxREAL);
}

// Samples with t0 <= time < t1 (all without a range): name, unit, values
// (n x 1, or n x array size), time (n x 1).
mxArray* Read(Call& call, const std::vector<std::string>& names, const std::vector<double>& range) {
    // Uses one of two paths per channel: a whole channel with single values is read straight into
    // the result, anything else goes through the vectors, which are reused from channel to
    // channel.
    kxd::CKXRecording& r = call.Recording();
    const std::vector<kxd::ChannelDescription> chosen = call.Chosen(names);
    mxArray* out = Structs(chosen.size(), {"name", "unit", "values", "time"});
    std::vector<double> values, times;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const kxd::ChannelDescription& d = chosen[i];
        const int64_t count = call.Guarded([&] { return r.SampleCount(d.index); });
        // An array size of 0 counts as one value per sample, so the buffer and the matrix keep at
        // least one column.
        const size_t width = size_t(std::max(1, d.arraySize));
        mxSetField(out, i, "name", String(Text(d.name)));
        mxSetField(out, i, "unit", String(Text(d.unit)));
        if (range.empty() && width == 1) {
            // Straight into the interpreter's arrays: no copy of a long
            // channel. Not zeroed first: the read fills every element.
            mxArray* v = Column(size_t(count));
            mxArray* t = Column(size_t(count));
            // An empty channel skips the read and returns two 0 x 1 columns.
            if (count > 0) call.Guarded([&] { r.ReadSamples(d.index, 0, count, mxGetPr(v), mxGetPr(t)); });
            mxSetField(out, i, "values", v);
            mxSetField(out, i, "time", t);
            continue;
        }
        // The whole channel is read even when a range is given, and the range is applied to the
        // times afterwards. Memory therefore follows the full length: 1000 samples of width 3 take
        // 3000 doubles plus 1000 times.
        values.assign(size_t(count) * width, 0);
        times.assign(size_t(count), 0);
        if (count > 0) call.Guarded([&] { r.ReadSamples(d.index, 0, count, values.data(), times.data()); });
        // Indexes of the samples to return, collected first because the matrices need their row
        // count up front. As the end is excluded, [0 1] and [1 2] share no sample, and [1 1] keeps
        // none.
        std::vector<size_t> kept;
        for (size_t s = 0; s < times.size(); ++s)
            if (range.empty() || (times[s] >= range[0] && times[s] < range[1])) kept.push_back(s);
        mxArray* v = mxCreateDoubleMatrix(kept.size(), width, mxREAL);
        mxArray* t = mxCreateDoubleMatrix(kept.size(), 1, mxREAL);
        // The read delivers sample after sample, so this also transposes. With 10 kept samples of
        // width 3, row 2 and k = 1 go to element 12 and come from values[kept[2] * 3 + 1].
        for (size_t row = 0; row < kept.size(); ++row) {
            mxGetPr(t)[row] = times[kept[row]];
            // MATLAB keeps a matrix column after column.
            for (size_t k = 0; k < width; ++k) mxGetPr(v)[k * kept.size() + row] = values[kept[row] * width + k];
        }
        mxSetField(out, i, "values", v);
        mxSetField(out, i, "time", t);
    }
    return out;
}

mxArray* TimeBase(Call& call, const std::vector<std::string>& names, const std::vector<double>& range, double rate,
                  const std::string& method) {
    std::vector<int32_t> indices;
    for (const kxd::ChannelDescription& d : call.Chosen(names)) indices.push_back(d.index);
    kxd::Resampling resampling;
    // An unknown method name is the caller's mistake, so it is reported as a usage error before
    // any samples are resampled.
    try {
        resampling = kxd::ResamplingNamed(method);
    } catch (const std::invalid_argument& e) {
        Usage(e.what());
    }
    // NaN for both ends tells OnTimeBase that no range was given. Dispatch refuses a NaN inside a
    // range, so the two cases cannot be confused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    kxd::TimeBaseTable table;
    // Two kinds of failure are kept apart: Guarded reports a CKXFailure as a damaged file, while
    // an invalid_argument leaves it and becomes a usage error.
    try {
        table = call.Guarded([&] {
            return kxd::OnTimeBase(call.Recording(), indices, rate, resampling, range.empty() ? nan : range[0],
                                   range.empty() ? nan : range[1]);
        });
    } catch (const std::invalid_argument& e) {
        Usage(e.what());
    }
    mxArray* out = Structs(1, {"time", "values", "columns"});
    mxSetField(out, 0, "time", Column(table.times));
    // The block is copied in one piece, so table.values must hold rows times columns elements,
    // stored column after column.
    mxArray* values = mxCreateDoubleMatrix(table.times.size(), table.columns.size(), mxREAL);
    if (!table.values.empty()) std::memcpy(mxGetPr(values), table.values.data(), table.values.size() * sizeof(double));
    mxSetField(out, 0, "values", values);
    // Cell i names column i of values, so both must keep the order of the table.
    mxArray* columns = mxCreateCellMatrix(1, table.columns.size());
    for (size_t i = 0; i < table.columns.size(); ++i) mxSetCell(columns, i, String(Text(table.columns[i])));
    mxSetField(out, 0, "columns", columns);
    return out;
}

mxArray* Reduced(Call& call, const std::string& name, const std::vector<double>& level) {
    kxd::CKXRecording& r = call.Recording();
    const kxd::ChannelDescription d = call.Channel(name);
    // An empty level is allowed; otherwise one whole number is needed. 2.5 fails against its
    // floor, and NaN fails too because it is unequal to itself.
    if (level.size() > 1 || (level.size() == 1 && (level[0] != std::floor(level[0]) || level[0] < 0 || level[0] > 9)))
        Usage("the level must be a whole number from 0 to 9");
    // The same level goes to the count and to the read, so the buffer sized from one fits the
    // other.
    const int32_t asked = level.empty() ? kxd::CReducedReader::kChannelLevel : int32_t(level[0]);
    const int32_t count = call.Guarded([&] { return r.ReducedCount(d.index, asked).count; });
    std::vector<TKXReducedValue> records(size_t(std::max(0, count)));
    if (count > 0) call.Guarded([&] { r.ReadReduced(d.index, 0, count, records.data(), asked); });
    mxArray* out = Structs(1, {"name", "unit", "time", "min", "max", "avg", "rms"});
    mxSetField(out, 0, "name", String(Text(d.name)));
    mxSetField(out, 0, "unit", String(Text(d.unit)));
    // Copies one member of each record into its own column. Row i of the five columns therefore
    // belongs to the same record, and no records give 0 x 1 columns.
    const auto field = [&](const char* f, double TKXReducedValue::*member) {
        std::vector<double> column;
        for (const TKXReducedValue& v : records) column.push_back(v.*member);
        mxSetField(out, 0, f, Column(column));
    };
    field("time", &TKXReducedValue::dTimeStamp);
    field("min", &TKXReducedValue::dMin);
    field("max", &TKXReducedValue::dMax);
    field("avg", &TKXReducedValue::dAve);
    field("rms", &TKXReducedValue::dRMS);
    return out;
}

mxArray* Texts(Call& call, const std::string& name) {
    // Looks through the ordinary channels as well, so that naming one of them gets the hint to use
    // kxd.read instead of a message that the channel does not exist.
    const kxd::ChannelDescription d = call.Channel(name, true);
    if (d.kind != kxd::ChannelType::Text) Usage("\"" + name + "\" is no text channel: read it with kxd.read");
    const auto texts = call.Guarded([&] { return call.Recording().Texts(d.index); });
    mxArray* out = Structs(1, {"name", "time", "text"});
    mxSetField(out, 0, "name", String(Text(d.name)));
    std::vector<double> times;
    // Times and cells are filled in the same loop, so row i of both describes the same text.
    mxArray* cells = mxCreateCellMatrix(texts.size(), 1);
    for (size_t i = 0; i < texts.size(); ++i) {
        times.push_back(texts[i].first);
        mxSetCell(cells, i, String(Text(texts[i].second)));
    }
    mxSetField(out, 0, "time", Column(times));
    mxSetField(out, 0, "text", cells);
    return out;
}

mxArray* Dispatch(int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2) Usage("kxd_mex needs a command and a file");
    const std::string command = StringArg(prhs[0], "the command");
    // Gives null for an argument that was not passed, so prhs is not read past its end. NumbersArg
    // and NamesArg take null as "not given"; StringArg refuses it.
    const auto arg = [&](int i) { return i < nrhs ? prhs[i] : nullptr; };
    // The file is opened before the command is looked at, so an unknown command on a file that
    // cannot be opened reports the open failure.
    Call call(StringArg(prhs[1], "the file name"));
    if (command == "info") return Info(call);
    if (command == "read" || command == "timebase") {
        const std::vector<double> range = NumbersArg(arg(3), "'Range'");
        // Written as !(t0 <= t1) so that a NaN at either end is refused too; t0 > t1 would let it
        // pass.
        if (!range.empty() && (range.size() != 2 || !(range[0] <= range[1])))
            Usage("'Range' must be [t0 t1] with t0 <= t1, in seconds");
        if (command == "read") return Read(call, NamesArg(arg(2)), range);
        const std::vector<double> rate = NumbersArg(arg(4), "'Rate'");
        // Unlike the range, the rate has no default: a missing one gives an empty vector and ends
        // here.
        if (rate.size() != 1) Usage("'Rate' must be one number of samples a second");
        return TimeBase(call, NamesArg(arg(2)), range, rate[0], StringArg(arg(5), "'Method'"));
    }
    if (command == "reduced") return Reduced(call, StringArg(arg(2), "the channel"), NumbersArg(arg(3), "the level"));
    if (command == "texts") return Texts(call, StringArg(arg(2), "the channel"));
    Usage("unknown command \"" + command + "\"");
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)nlhs;
    // Static because mexErrMsgIdAndTxt does not return and runs no destructors: local strings
    // would leak their memory on each error.
    static std::string id, message;
    bool failed = false;
    // No C++ exception may leave this C entry point. Failure carries its own identifier; any other
    // standard exception, such as a failed allocation, is reported as kxd:damaged.
    try {
        plhs[0] = Dispatch(nrhs, prhs);
    } catch (const Failure& failure) {
        id = failure.id;
        message = failure.message;
        failed = true;
    } catch (const std::exception& e) {
        id = "kxd:damaged";
        message = std::string("kxd: ") + e.what();
        failed = true;
    }
    // Raised after the catch blocks have ended, so the exception object is already gone. The "%s"
    // keeps a percent sign in a file or channel name from being read as a format.
    if (failed) mexErrMsgIdAndTxt(id.c_str(), "%s", message.c_str());
}
