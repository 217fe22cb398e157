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
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KXWindows1252.h"
#include "api/KXDataReader.h"
#include "common/KXRaise.h"
#include "engine/KXReduced.h"
#include "engine/KXSamples.h"
#include "engine/KXText.h"

namespace py = pybind11;

namespace {

using kxd::CKXChannel;
using kxd::CKXFailure;

// A failure of the core on its way to Python, with the file it concerns.
struct RecordingFailure {
    std::string file;
    CKXFailure failure;
    bool opening;
};

// Reads are cut into calls of at most this many values: the core counts
// samples of a call in 32 bits.
constexpr int64_t kValuesPerCall = int64_t(1) << 24;

std::string Text(const char* field, size_t size) {
    return kxd::Windows1252ToUtf8(std::string_view(field, size));
}

const CKXChannel& StorageOf(const CKXChannel& c) { return c.Derived && c.StorageChannel ? *c.StorageChannel : c; }

std::string KindOf(const CKXChannel& c) {
    if (c.IsText) return "text";
    if (c.SingleValue) return "single";
    return StorageOf(c).Async ? "async" : "sync";
}

class Recording {
    // Runs fn on the open reader without the interpreter lock, under the
    // recording's own lock.
    template <typename Fn>
    auto Locked(Fn&& fn) {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(mutex_);
        if (reader_ == nullptr) throw std::invalid_argument("the recording is closed");
        return Guarded(false, [&] { return fn(*reader_); });
    }

    template <typename Fn>
    auto Guarded(bool opening, Fn&& fn) {
        try {
            return fn();
        } catch (const CKXFailure& failure) {
            throw RecordingFailure{file_, failure, opening};
        }
    }

    static const CKXChannel& Channel(kxd::CKXDataReader& r, int32_t index) {
        const auto& channels = r.Setup().Channels;
        if (index < 0 || size_t(index) >= channels.size())
            throw std::out_of_range("no channel with index " + std::to_string(index));
        return *channels[size_t(index)];
    }


public:
    explicit Recording(std::string file) : file_(std::move(file)), reader_(std::make_unique<kxd::CKXDataReader>()) {
        py::gil_scoped_release unlocked;
        Guarded(true, [&] { reader_->OpenDataFile(file_.c_str(), &info_); });
    }

    void Close() {
        py::gil_scoped_release unlocked;
        std::lock_guard lock(mutex_);
        reader_.reset();
    }
    bool Closed() {
        std::lock_guard lock(mutex_);
        return reader_ == nullptr;
    }

    py::dict Info() {
        py::dict d;
        d["sample_rate"] = info_.dSampleRate;
        d["start_time"] = info_.dStartStoreTime;
        d["duration"] = info_.dDuration;
        d["storing_type"] = Locked([&](kxd::CKXDataReader& r) { return r.Setup().DataStoreMode; });
        return d;
    }

    // The channel list (in its order) or the text channels: one dict per channel.
    py::list Channels(bool textChannels) {
        struct Described {
            int32_t position, index;
            std::string name, unit, description, kind;
            uint32_t color;
            int32_t arraySize;
            double rate;
        };
        std::vector<Described> described = Locked([&](kxd::CKXDataReader& r) {
            const kxd::CKXXMLHelper& setup = r.Setup();
            const std::vector<int32_t>& indices = textChannels ? setup.TextChannels() : setup.ChannelList();
            std::vector<Described> out;
            int32_t position = 0;
            for (int32_t index : indices) {
                const CKXChannel& c = *setup.Channels[size_t(index)];
                TKXChannel record{};
                kxd::FillChannelRecord(c, record);
                const CKXChannel& storage = StorageOf(c);
                const std::string kind = KindOf(c);
                const double rate = kind == "sync" && storage.SRDiv > 0 ? setup.SampleRate / storage.SRDiv : NAN;
                out.push_back({textChannels ? -1 : position, index, Text(record.lpName, sizeof record.lpName),
                               Text(record.lpUnit, sizeof record.lpUnit),
                               Text(record.lpDescription, sizeof record.lpDescription), kind, c.DisplayColor,
                               kxd::ArraySize(c), rate});
                ++position;
            }
            return out;
        });
        py::list list;
        for (const Described& d : described) {
            py::dict c;
            c["position"] = d.position;
            c["index"] = d.index;
            c["name"] = d.name;
            c["unit"] = d.unit;
            c["description"] = d.description;
            c["color"] = d.color;
            c["kind"] = d.kind;
            c["array_size"] = d.arraySize;
            c["rate"] = std::isnan(d.rate) ? py::object(py::none()) : py::object(py::float_(d.rate));
            list.append(c);
        }
        return list;
    }

    int64_t SampleCount(int32_t index) {
        return Locked([&](kxd::CKXDataReader& r) {
            const CKXChannel& c = Channel(r, index);
            return c.IsText ? kxd::CTextReader(r.Engine()).TextValuesCount(c) : kxd::CSampleReader(r.Engine()).SampleCount(c);
        });
    }

    // Samples start .. start + count - 1 (already clipped to the channel):
    // values (count,) or (count, array size) and time stamps (count,).
    py::tuple Read(int32_t index, int64_t start, int64_t count) {
        const int32_t arraySize = Locked([&](kxd::CKXDataReader& r) { return kxd::ArraySize(Channel(r, index)); });
        if (count < 0) throw std::invalid_argument("count must not be negative");
        py::array_t<double> values = arraySize == 1 ? py::array_t<double>(py::ssize_t(count))
                                                    : py::array_t<double>({py::ssize_t(count), py::ssize_t(arraySize)});
        py::array_t<double> times(count);
        double* v = values.mutable_data();
        double* t = times.mutable_data();
        Locked([&](kxd::CKXDataReader& r) {
            const CKXChannel& c = Channel(r, index);
            const kxd::CSampleReader samples(r.Engine());
            const int64_t step = std::max<int64_t>(1, kValuesPerCall / arraySize);
            for (int64_t done = 0; done < count;) {
                const int32_t n = int32_t(std::min(step, count - done));
                samples.ReadSamples(c, start + done, n, v + done * arraySize, t + done, nullptr);
                done += n;
            }
            return 0;
        });
        return py::make_tuple(std::move(values), std::move(times));
    }

    // The reduced records of a level (None: the channel's first).
    py::array Reduced(int32_t index, std::optional<int32_t> level) {
        const int32_t askedLevel = level.value_or(kxd::CReducedReader::kChannelLevel);
        const int32_t count = Locked([&](kxd::CKXDataReader& r) {
            kxd::ReducedCountResult result;
            kxd::CReducedReader(r.Engine()).ReducedCount(Channel(r, index), result, askedLevel);
            return result.count;
        });
        py::array records(ReducedType(), std::vector<py::ssize_t>{py::ssize_t(count)});
        auto* out = static_cast<TKXReducedValue*>(records.mutable_data());
        Locked([&](kxd::CKXDataReader& r) {
            kxd::CReducedReader(r.Engine())
                .ReadReduced(Channel(r, index), 0, count, out, kxd::Statistic::Average, nullptr, nullptr, askedLevel);
            return 0;
        });
        return records;
    }

    int32_t FirstReducedLevel(int32_t index) {
        return Locked([&](kxd::CKXDataReader& r) { return kxd::CReducedReader::FirstLevel(Channel(r, index)); });
    }

    // A text channel's values: (time, text) pairs.
    py::list Texts(int32_t index) {
        std::vector<std::pair<double, std::string>> texts = Locked([&](kxd::CKXDataReader& r) {
            const CKXChannel& c = Channel(r, index);
            const kxd::CTextReader reader(r.Engine());
            const size_t width = size_t(kxd::ArraySize(c));
            const int64_t count = reader.TextValuesCount(c);
            std::vector<std::pair<double, std::string>> out;
            const int64_t step = std::max<int64_t>(1, kValuesPerCall / int64_t(width));
            std::vector<char> characters;
            std::vector<double> times;
            for (int64_t done = 0; done < count;) {
                const int32_t n = int32_t(std::min(step, count - done));
                characters.assign(size_t(n) * width + 1, '\0');
                times.assign(size_t(n), 0.0);
                reader.ReadTextValues(c, done, n, characters.data(), times.data());
                for (size_t k = 0; k < size_t(n); ++k)
                    out.emplace_back(times[k], kxd::Windows1252ToUtf8({characters.data() + k * width, width}));
                done += n;
            }
            return out;
        });
        py::list list;
        for (auto& [time, text] : texts) list.append(py::make_tuple(time, text));
        return list;
    }

    py::list Events() {
        std::vector<TKXEvent> events = Locked([&](kxd::CKXDataReader& r) {
            std::vector<TKXEvent> out;
            for (const kxd::CEventEntry* e : r.Events().Listed()) r.Events().FillRecord(*e, out.emplace_back());
            return out;
        });
        py::list list;
        for (const TKXEvent& e : events) {
            // The record is packed: its fields are copied out, not referred to.
            const int32_t type = e.dwEventType;
            const double time = e.dTimeStamp;
            list.append(py::make_tuple(type, time, Text(e.lpEventText, sizeof e.lpEventText)));
        }
        return list;
    }

    py::list HeaderEntries() {
        std::vector<std::pair<std::string, std::string>> entries = Locked([&](kxd::CKXDataReader& r) {
            std::vector<std::pair<std::string, std::string>> out;
            const kxd::CTextReader texts(r.Engine());
            for (int32_t index : r.Setup().HeaderEntries()) {
                const CKXChannel& c = *r.Setup().Channels[size_t(index)];
                TKXChannel record{};
                kxd::FillChannelRecord(c, record);
                char text[256] = {};
                texts.SingleValueText(c, text, sizeof text);
                out.emplace_back(Text(record.lpName, sizeof record.lpName), Text(text, sizeof text));
            }
            return out;
        });
        py::list list;
        for (auto& [name, text] : entries) list.append(py::make_tuple(name, text));
        return list;
    }

    py::list Intervals() {
        std::vector<std::pair<double, double>> intervals = Locked([&](kxd::CKXDataReader& r) {
            std::vector<std::pair<double, double>> out;
            const double rate = r.Setup().SampleRate;
            for (const kxd::StoringInterval& iv : r.Engine().Intervals())
                out.emplace_back(double(iv.startSample) / rate, double(iv.stopSample) / rate);
            return out;
        });
        py::list list;
        for (auto [start, stop] : intervals) list.append(py::make_tuple(start, stop));
        return list;
    }

    py::bytes File() const { return py::bytes(file_); }

    static py::dtype ReducedType() {
        // The record as the core writes it, with the statistics named in the
        // order people read them.
        py::list names, formats, offsets;
        for (auto [name, offset] : {std::pair{"time", offsetof(TKXReducedValue, dTimeStamp)},
                                    {"min", offsetof(TKXReducedValue, dMin)},
                                    {"max", offsetof(TKXReducedValue, dMax)},
                                    {"avg", offsetof(TKXReducedValue, dAve)},
                                    {"rms", offsetof(TKXReducedValue, dRMS)}}) {
            names.append(name);
            formats.append("<f8");
            offsets.append(offset);
        }
        py::dict spec;
        spec["names"] = names;
        spec["formats"] = formats;
        spec["offsets"] = offsets;
        spec["itemsize"] = sizeof(TKXReducedValue);
        return py::dtype::from_args(spec);
    }

private:
    std::string file_;
    TKXFileInfo info_{};
    std::mutex mutex_;
    std::unique_ptr<kxd::CKXDataReader> reader_;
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
        .def(py::init<std::string>(), py::arg("file"))  // bytes: the name as the file system has it
        .def("close", &Recording::Close)
        .def_property_readonly("closed", &Recording::Closed)
        .def_property_readonly("file", &Recording::File)
        .def("info", &Recording::Info)
        .def("channels", &Recording::Channels, py::arg("text_channels"))
        .def("sample_count", &Recording::SampleCount, py::arg("index"))
        .def("read", &Recording::Read, py::arg("index"), py::arg("start"), py::arg("count"))
        .def("reduced", &Recording::Reduced, py::arg("index"), py::arg("level") = py::none())
        .def("first_reduced_level", &Recording::FirstReducedLevel, py::arg("index"))
        .def("texts", &Recording::Texts, py::arg("index"))
        .def("events", &Recording::Events)
        .def("header_entries", &Recording::HeaderEntries)
        .def("intervals", &Recording::Intervals);
    m.attr("reduced_dtype") = Recording::ReducedType();
}
