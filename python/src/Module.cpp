// The compiled half of the Python package: one Recording per open file, each
// with a reader of its own, so several files can be open at once. Reads fill
// numpy arrays the module allocates, with the interpreter lock released; a
// recording's own lock serialises calls on it (the core's stream positions
// are state).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KXWindows1252.h"
#include "api/KXEnvelope.h"
#include "api/KXRecording.h"
#include "api/KXTimeBase.h"
#include "repair/KXSalvage.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace py = pybind11;

namespace {

using kxd::CKXFailure;

// A failure of the core on its way to Python, with the file it concerns.
struct RecordingFailure {
    std::string file;
    CKXFailure failure;
    bool opening;
};

std::string Text(const std::string& bytes) { return kxd::TextToUtf8(bytes); }

// A recording that a Python object gives: its size, and read_at(pos, n)
// returning bytes (the package makes one of a file object or an fsspec
// file). The core calls it without the interpreter lock, so it takes the
// lock for each read; behind the remote cache, reads are few and large.
class CPythonSource final : public kxd::CReadOnlyFile {
public:
    CPythonSource(int64_t size, py::object source) : CReadOnlyFile(size), source_(std::move(source)) {}
    ~CPythonSource() override {
        py::gil_scoped_acquire locked;
        source_ = py::object();
    }

    size_t ReadAt(int64_t pos, void* buffer, size_t count) const override {
        count = Clip(pos, count);
        if (count == 0) return 0;
        py::gil_scoped_acquire locked;
        try {
            const py::object got = source_.attr("read_at")(pos, count);
            char* data = nullptr;
            py::ssize_t length = 0;
            if (PyBytes_AsStringAndSize(got.ptr(), &data, &length) != 0) throw py::error_already_set();
            const size_t n = std::min(count, size_t(length));
            std::memcpy(buffer, data, n);
            return n;
        } catch (py::error_already_set& e) {
            throw kxd::CSourceFailure(std::string("reading from the file object failed: ") + e.what());
        }
    }

private:
    py::object source_;
};

class Recording {
    // Runs fn on the open reader without the interpreter lock, under the
    // recording's own lock.
    template <typename Fn>
    auto Locked(Fn&& fn) {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(mutex_);
        if (recording_ == nullptr) throw std::invalid_argument("the recording is closed");
        return Guarded(false, [&] { return fn(*recording_); });
    }

    template <typename Fn>
    auto Guarded(bool opening, Fn&& fn) {
        try {
            return fn();
        } catch (const CKXFailure& failure) {
            throw RecordingFailure{file_, failure, opening};
        } catch (const kxd::CSourceFailure& failure) {
            // The bytes could not be had: the file is not to blame.
            throw RecordingFailure{file_, CKXFailure(opening ? kxCannotOpenFile : kxError, failure.what()), opening};
        }
    }

    // The recording's bytes, as often as they are needed: a file name or
    // URL, or a Python source object.
    std::unique_ptr<kxd::CReadOnlyFile> OpenSource() {
        if (source_.is_none()) return kxd::OpenLocation(name_);
        py::gil_scoped_acquire locked;
        return kxd::CReadOnlyFile::Remote(std::make_unique<CPythonSource>(size_, source_));
    }


public:
    // file: a name or URL as bytes, or what messages call the source;
    // source: None, or an object with read_at(pos, n) of size bytes.
    Recording(std::string file, bool salvage, py::object source, int64_t size)
        : name_(file),
          file_(kxd::NameForMessages(file)),
          source_(std::move(source)),
          size_(size),
          recording_(std::make_unique<kxd::CKXRecording>()) {
        py::gil_scoped_release unlocked;
        if (salvage) {
            kxd::SalvageReport report;
            Guarded(true, [&] { kxd::OpenSalvaged(*recording_, OpenSource(), report); });
            integrity_ = report;
        } else {
            Guarded(true, [&] { recording_->Open(OpenSource()); });
        }
        info_ = recording_->Info();
    }


    // What a salvage finds: worked out on first use for a file opened as it is.
    py::dict Integrity() {
        if (!integrity_) {
            py::gil_scoped_release unlocked;
            std::lock_guard lock(mutex_);
            kxd::SalvageReport report;
            try {
                kxd::Salvage(OpenSource(), report);
            } catch (const CKXFailure& failure) {
                report.reason = failure.Reason();
                report.whole = false;
            } catch (const kxd::CSourceFailure& failure) {
                report.reason = failure.what();
                report.whole = false;
            }
            integrity_ = report;
        }
        const kxd::SalvageReport& r = *integrity_;
        py::dict d;
        d["recoverable"] = r.recoverable;
        d["reason"] = r.reason.empty() ? py::object(py::none()) : py::object(py::str(Text(r.reason)));
        d["complete"] = r.whole;
        d["samples_expected"] = r.SamplesExpected();
        d["samples_recovered"] = r.SamplesRecovered();
        d["storing_closed"] = r.storingClosed;
        d["closed_at"] = r.storingClosed ? py::object(py::float_(r.closedAt)) : py::object(py::none());
        py::list streams;
        for (const kxd::SalvageStream& st : r.streams) {
            py::dict e;
            e["name"] = Text(st.name);
            e["pages"] = st.pages;
            e["pages_present"] = st.pagesPresent;
            e["bytes"] = st.bytes;
            e["bytes_present"] = st.bytesPresent;
            e["loss"] = st.loss.empty() ? py::object(py::none()) : py::object(py::str(st.loss));
            streams.append(e);
        }
        d["streams"] = streams;
        py::list lost;
        for (const std::string& entry : r.lostStreams) lost.append(entry);
        d["lost_directory_entries"] = lost;
        py::list channels;
        for (const kxd::SalvageChannel& c : r.channels) {
            py::dict e;
            e["name"] = Text(c.name);
            e["expected"] = c.expected >= 0 ? py::object(py::int_(c.expected)) : py::object(py::none());
            e["recovered"] = c.recovered;
            py::list ranges;
            for (const auto& [from, to] : c.lost) ranges.append(py::make_tuple(from, to));
            e["lost"] = ranges;
            e["problem"] = c.problem.empty() ? py::object(py::none()) : py::object(py::str(Text(c.problem)));
            channels.append(e);
        }
        d["channels"] = channels;
        return d;
    }

    void Close() {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(mutex_);
        recording_.reset();
    }
    bool Closed() {
        std::lock_guard lock(mutex_);
        return recording_ == nullptr;
    }

    py::dict Info() {
        py::dict d;
        d["sample_rate"] = info_.dSampleRate;
        d["start_time"] = info_.dStartStoreTime;
        d["duration"] = info_.dDuration;
        d["storing_type"] = Locked([&](kxd::CKXRecording& r) { return r.StoringType(); });
        return d;
    }

    // The channel list (in its order) or the text channels: one dict per channel.
    py::list Channels(bool textChannels) {
        const std::vector<kxd::ChannelDescription> described =
            Locked([&](kxd::CKXRecording& r) { return textChannels ? r.TextChannels() : r.Channels(); });
        py::list list;
        for (const kxd::ChannelDescription& d : described) {
            py::dict c;
            c["position"] = d.position;
            c["index"] = d.index;
            c["name"] = Text(d.name);
            c["unit"] = Text(d.unit);
            c["description"] = Text(d.description);
            c["color"] = d.color;
            c["kind"] = kxd::KindName(d.kind);
            c["array_size"] = d.arraySize;
            // Only a synchronous channel has a rate of its own.
            c["rate"] = d.kind == kxd::ChannelType::Sync && d.rate > 0 ? py::object(py::float_(d.rate)) : py::object(py::none());
            list.append(c);
        }
        return list;
    }

    int64_t SampleCount(int32_t index) {
        return Locked([&](kxd::CKXRecording& r) { return r.SampleCount(index); });
    }

    // Samples start .. start + count - 1 (already clipped to the channel):
    // values (count,) or (count, array size) and time stamps (count,).
    // Samples start .. start + count - 1 (already clipped to the channel):
    // values (count,) or (count, array size) and time stamps (count,), into
    // the caller's arrays where given (float64, C order, writeable, exactly
    // that shape: anything else is a ValueError, never a silent copy).
    py::tuple Read(int32_t index, int64_t start, int64_t count, std::optional<py::array> out,
                   std::optional<py::array> outTimes) {
        const int32_t arraySize = Locked([&](kxd::CKXRecording& r) { return std::max(1, kxd::ArraySize(r.Channel(index))); });
        if (count < 0) throw std::invalid_argument("count must not be negative");
        const std::vector<py::ssize_t> valuesShape = arraySize == 1 ? std::vector<py::ssize_t>{py::ssize_t(count)}
                                                                    : std::vector<py::ssize_t>{py::ssize_t(count), py::ssize_t(arraySize)};
        py::array values = out ? Given(*out, valuesShape, "out") : py::array_t<double>(valuesShape);
        py::array times = outTimes ? Given(*outTimes, {py::ssize_t(count)}, "times") : py::array_t<double>(count);
        double* v = static_cast<double*>(values.mutable_data());
        double* t = static_cast<double*>(times.mutable_data());
        Locked([&](kxd::CKXRecording& r) {
            r.ReadSamples(index, start, count, v, t);
            return 0;
        });
        return py::make_tuple(std::move(values), std::move(times));
    }

    static py::array Given(const py::array& a, const std::vector<py::ssize_t>& shape, const char* name) {
        std::string want = "(";
        for (size_t i = 0; i < shape.size(); ++i) want += (i ? ", " : "") + std::to_string(shape[i]);
        want += shape.size() == 1 ? ",)" : ")";
        if (!a.dtype().is(py::dtype::of<double>()))
            throw std::invalid_argument(std::string(name) + " must be float64, not " + std::string(py::str(a.dtype())));
        if (std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()) != shape)
            throw std::invalid_argument(std::string(name) + " must have the shape " + want);
        if (!(a.flags() & py::array::c_style) || !a.writeable())
            throw std::invalid_argument(std::string(name) + " must be a writeable C-contiguous array");
        return a;
    }

    // The reduced records of a level (None: the channel's first).
    py::array Reduced(int32_t index, std::optional<int32_t> level) {
        const int32_t askedLevel = level.value_or(kxd::CReducedReader::kChannelLevel);
        const int32_t count = Locked([&](kxd::CKXRecording& r) { return r.ReducedCount(index, askedLevel).count; });
        py::array records(ReducedType(), std::vector<py::ssize_t>{py::ssize_t(count)});
        auto* out = static_cast<TKXReducedValue*>(records.mutable_data());
        Locked([&](kxd::CKXRecording& r) {
            r.ReadReduced(index, 0, count, out, askedLevel);
            return 0;
        });
        return records;
    }

    // The exact envelope over [t0, t1) in n columns (ENVELOPE_DTYPE).
    py::array Envelope(int32_t index, double t0, double t1, int32_t n, int32_t element) {
        const std::vector<kxd::EnvelopeColumn> columns =
            Locked([&](kxd::CKXRecording& r) { return kxd::Envelope(r, index, t0, t1, n, element); });
        py::array out(EnvelopeType(), std::vector<py::ssize_t>{py::ssize_t(columns.size())});
        if (!columns.empty()) std::memcpy(out.mutable_data(), columns.data(), columns.size() * sizeof(kxd::EnvelopeColumn));
        return out;
    }

    // The envelopes of several channels over the same columns, computed
    // side by side (the rows of the file they share are read once).
    py::list Envelopes(const std::vector<int32_t>& indices, double t0, double t1, int32_t n) {
        const std::vector<std::vector<kxd::EnvelopeColumn>> all =
            Locked([&](kxd::CKXRecording& r) { return kxd::Envelopes(r, indices, t0, t1, n); });
        py::list out;
        for (const std::vector<kxd::EnvelopeColumn>& columns : all) {
            py::array a(EnvelopeType(), std::vector<py::ssize_t>{py::ssize_t(columns.size())});
            if (!columns.empty()) std::memcpy(a.mutable_data(), columns.data(), columns.size() * sizeof(kxd::EnvelopeColumn));
            out.append(std::move(a));
        }
        return out;
    }

    int32_t FirstReducedLevel(int32_t index) {
        return Locked([&](kxd::CKXRecording& r) { return kxd::CReducedReader::FirstLevel(r.Channel(index)); });
    }

    // A text channel's values: (time, text) pairs.
    py::list Texts(int32_t index) {
        const std::vector<std::pair<double, std::string>> texts = Locked([&](kxd::CKXRecording& r) { return r.Texts(index); });
        py::list list;
        for (auto& [time, text] : texts) list.append(py::make_tuple(time, Text(text)));
        return list;
    }

    py::list Events() {
        const std::vector<kxd::EventDescription> events = Locked([&](kxd::CKXRecording& r) { return r.Events(); });
        py::list list;
        for (const kxd::EventDescription& e : events) list.append(py::make_tuple(e.type, e.time, Text(e.text)));
        return list;
    }

    py::list HeaderEntries() {
        const std::vector<std::pair<std::string, std::string>> entries =
            Locked([&](kxd::CKXRecording& r) { return r.HeaderEntries(); });
        py::list list;
        for (auto& [name, text] : entries) list.append(py::make_tuple(Text(name), Text(text)));
        return list;
    }

    py::list Intervals() {
        const std::vector<kxd::IntervalSeconds> intervals = Locked([&](kxd::CKXRecording& r) { return r.Intervals(); });
        py::list list;
        for (const kxd::IntervalSeconds& iv : intervals) list.append(py::make_tuple(iv.start, iv.stop));
        return list;
    }

    // The channels on one time base: (times, values rows x columns, column names).
    py::tuple OnTimeBase(const std::vector<int32_t>& indices, double rate, const std::string& method, double from,
                         double to) {
        const kxd::Resampling resampling = kxd::ResamplingNamed(method);
        kxd::TimeBaseTable table = Locked([&](kxd::CKXRecording& r) {
            return kxd::OnTimeBase(r, indices, rate, resampling, from, to);
        });
        const py::ssize_t rows = py::ssize_t(table.times.size());
        const py::ssize_t columns = py::ssize_t(table.columns.size());
        py::array_t<double> times(rows);
        std::copy(table.times.begin(), table.times.end(), times.mutable_data());
        // Column after column: Fortran order, copied once.
        py::array_t<double, py::array::f_style> values({rows, columns});
        std::copy(table.values.begin(), table.values.end(), values.mutable_data());
        py::list names;
        for (const std::string& name : table.columns) names.append(Text(name));
        return py::make_tuple(times, values, names);
    }

    py::bytes File() const { return py::bytes(file_); }

    // A record as the core writes it, its fields named as Python reads them.
    struct Field {
        const char* name;
        const char* format;
        size_t offset;
    };
    static py::dtype StructType(std::initializer_list<Field> fields, size_t itemsize) {
        py::list names, formats, offsets;
        for (const Field& f : fields) {
            names.append(f.name);
            formats.append(f.format);
            offsets.append(f.offset);
        }
        py::dict spec;
        spec["names"] = names;
        spec["formats"] = formats;
        spec["offsets"] = offsets;
        spec["itemsize"] = itemsize;
        return py::dtype::from_args(spec);
    }

    static py::dtype EnvelopeType() {
        return StructType({{"t_first", "<f8", offsetof(kxd::EnvelopeColumn, tFirst)},
                           {"t_last", "<f8", offsetof(kxd::EnvelopeColumn, tLast)},
                           {"min", "<f8", offsetof(kxd::EnvelopeColumn, min)},
                           {"max", "<f8", offsetof(kxd::EnvelopeColumn, max)},
                           {"count", "<i8", offsetof(kxd::EnvelopeColumn, count)}},
                          sizeof(kxd::EnvelopeColumn));
    }

    // The statistics named in the order people read them.
    static py::dtype ReducedType() {
        return StructType({{"time", "<f8", offsetof(TKXReducedValue, dTimeStamp)},
                           {"min", "<f8", offsetof(TKXReducedValue, dMin)},
                           {"max", "<f8", offsetof(TKXReducedValue, dMax)},
                           {"avg", "<f8", offsetof(TKXReducedValue, dAve)},
                           {"rms", "<f8", offsetof(TKXReducedValue, dRMS)}},
                          sizeof(TKXReducedValue));
    }

private:
    std::string name_;  // as given
    std::string file_;  // as messages show it
    py::object source_;
    int64_t size_ = 0;
    TKXFileInfo info_{};
    std::optional<kxd::SalvageReport> integrity_;
    std::mutex mutex_;
    std::unique_ptr<kxd::CKXRecording> recording_;
};

}  // namespace

PYBIND11_MODULE(_kxd, m) {
    m.doc() = "The compiled reader behind the kxd package.";

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const RecordingFailure& f) {
            const py::module_ errors = py::module_::import("kxd._errors");
            const py::object type = errors.attr(f.opening ? "KXOpenError" : "KXError");
            // File names are bytes on POSIX; Python decodes them its own way.
            const py::object error = type(py::bytes(f.file), int(f.failure.Status()), kxd::StatusName(f.failure.Status()),
                                          f.failure.Reason());
            PyErr_SetObject(type.ptr(), error.ptr());
        }
    });

    py::class_<Recording>(m, "Recording")
        // file: bytes, the name as the file system has it, or a URL; or, with
        // a source of size bytes, what messages call it.
        .def(py::init<std::string, bool, py::object, int64_t>(), py::arg("file"), py::arg("salvage") = false,
             py::arg("source") = py::none(), py::arg("size") = 0)
        .def("integrity", &Recording::Integrity)
        .def("close", &Recording::Close)
        .def_property_readonly("closed", &Recording::Closed)
        .def_property_readonly("file", &Recording::File)
        .def("info", &Recording::Info)
        .def("channels", &Recording::Channels, py::arg("text_channels"))
        .def("sample_count", &Recording::SampleCount, py::arg("index"))
        .def("read", &Recording::Read, py::arg("index"), py::arg("start"), py::arg("count"), py::arg("out") = py::none(),
             py::arg("times") = py::none())
        .def("reduced", &Recording::Reduced, py::arg("index"), py::arg("level") = py::none())
        .def("first_reduced_level", &Recording::FirstReducedLevel, py::arg("index"))
        .def("envelope", &Recording::Envelope, py::arg("index"), py::arg("t0"), py::arg("t1"), py::arg("n"),
             py::arg("element") = 0)
        .def("envelopes", &Recording::Envelopes, py::arg("indices"), py::arg("t0"), py::arg("t1"), py::arg("n"))
        .def("texts", &Recording::Texts, py::arg("index"))
        .def("events", &Recording::Events)
        .def("header_entries", &Recording::HeaderEntries)
        .def("intervals", &Recording::Intervals)
        .def("on_time_base", &Recording::OnTimeBase, py::arg("indices"), py::arg("rate"), py::arg("method"),
             py::arg("start"), py::arg("stop"));
    m.attr("reduced_dtype") = Recording::ReducedType();
    m.attr("envelope_dtype") = Recording::EnvelopeType();
    m.def("is_url", [](const std::string& name) { return kxd::IsUrl(name); }, py::arg("name"),
          "Whether the compiled reader opens the name as an http(s) URL.");
    m.def("name_for_messages", [](const std::string& name) { return py::bytes(kxd::NameForMessages(name)); },
          py::arg("name"), "A file name as it is; a URL without its user name and password.");
    m.def("event_type_name", [](int32_t type) { return kxd::EventTypeLabel(type); }, py::arg("type"),
          "An event type's name, as kxdinfo and the HDF5 export give it.");
}
