/*
 * Reads a recording into maps by channel name, compares the maps of a repaired recording with
 * those of the whole one, and damages a recording's bytes at random. ReadContents makes both
 * arguments of NotWritten, which walks the repaired samples and texts forward through the written
 * ones. DamageAtRandom judges what is visible by comparing the damaged bytes with the image, so
 * the image must stay as it was built.
 */
#include "SalvageCheck.h"

#include <algorithm>
#include <cmath>

namespace kxdtest {

namespace {

// NaN is unequal to itself, so a NaN sample that was recovered as NaN needs the second test.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

Contents ReadContents(kxd::CKXRecording& r, const kxd::SalvageReport* report) {
    const auto unreadable = [&](const std::string& name) {
        if (report == nullptr) return false;
        for (const kxd::SalvageChannel& c : report->channels)
            if (c.name == name && !c.problem.empty()) return true;
        return false;
    };
    Contents c;
    for (const kxd::ChannelDescription& d : r.Channels()) {
        if (unreadable(d.name)) continue;
        const int64_t n = r.SampleCount(d.index);
        // Values lie flat, sample after sample: 12 samples of an array of 3 take 36 values and 12
        // stamps. A channel without samples still gets its empty entries below.
        std::vector<double> v(size_t(n * std::max(1, d.arraySize)));
        std::vector<double> t(static_cast<size_t>(n));
        if (n > 0) r.ReadSamples(d.index, 0, n, v.data(), t.data());
        c.values[d.name] = v;
        c.times[d.name] = t;
        if (d.kind == kxd::ChannelType::Single) c.singles.insert(d.name);
    }
    for (const kxd::ChannelDescription& d : r.TextChannels()) {
        if (unreadable(d.name)) continue;
        // The stamp goes in with six decimals, so NotWritten compares time and text as one string.
        for (const auto& [time, text] : r.Texts(d.index)) c.texts[d.name].push_back(std::to_string(time) + " " + text);
        if (r.Channel(d.index).SingleValue && !r.Channel(d.index).Async) c.singles.insert(d.name);
    }
    return c;
}

std::string NotWritten(const Contents& whole, const Contents& got, bool prefix) {
    for (const auto& [name, times] : got.times) {
        if (!whole.times.count(name)) return name + " is no channel of the file";
        const std::vector<double>& wantTimes = whole.times.at(name);
        const std::vector<double>& values = got.values.at(name);
        const std::vector<double>& wantValues = whole.values.at(name);
        // This check also keeps w = i inside the written values for single-value channels, which
        // skip the search by stamp.
        if (times.size() > wantTimes.size())
            return name + ": " + std::to_string(times.size()) + " samples, the file holds " + std::to_string(wantTimes.size());
        const size_t width = times.empty() ? 1 : values.size() / times.size();
        size_t w = 0;  // the written sample that may match the next recovered one
        // Both lists are walked forward once, which needs ascending stamps. With 0, 1, 2, 3
        // written and 1, 3 recovered, w stops at 1 and then at 3; with prefix the first of them is
        // rejected already, since w is 1 where i is 0.
        for (size_t i = 0; i < times.size(); ++i) {
            if (got.singles.count(name)) {
                w = i;  // a single value's stamp moves with the end of storing
            } else {
                while (w < wantTimes.size() && wantTimes[w] < times[i]) ++w;
                if (w >= wantTimes.size() || wantTimes[w] != times[i])
                    return name + " sample " + std::to_string(i) + " at " + std::to_string(times[i]) + " was never written";
                if (prefix && w != i) return name + ": samples before " + std::to_string(times[i]) + " are missing";
            }
            for (size_t k = 0; k < width; ++k)
                if (!Same(values[i * width + k], wantValues[w * width + k])) return name + " value " + std::to_string(i);
            // Moving on uses up the written sample, so two recovered samples of one stamp need two
            // written ones.
            ++w;
        }
    }
    for (const auto& [name, texts] : got.texts) {
        if (!whole.texts.count(name)) return name + " is no text channel of the file";
        const std::vector<std::string>& want = whole.texts.at(name);
        size_t w = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            while (w < want.size() && want[w] != texts[i]) ++w;
            if (w >= want.size()) return name + ": \"" + texts[i] + "\" was never written";
            if (prefix && w != i) return name + ": texts before it are missing";
            ++w;
        }
    }
    return "";
}

Damage DamageAtRandom(const ContainerImage& image, Bytes& bytes, std::mt19937_64& random) {
    std::vector<std::pair<std::string, int64_t>> pages;  // every page of the layout
    std::set<int64_t> last;                               // the last page of each stream
    for (const auto& [stream, positions] : image.pages) {
        for (const int64_t at : positions) pages.push_back({stream, at});
        if (!positions.empty()) last.insert(positions.back());
    }
    const auto span = [&](const std::pair<std::string, int64_t>& page) {
        return int64_t(image.pageHeaderSize) + image.pageDataSizes.at(page.first);
    };
    // A page still wholly in bytes (an earlier damage may have cut them).
    std::vector<std::pair<std::string, int64_t>> whole;
    for (const auto& page : pages)
        if (page.second + span(page) <= int64_t(bytes.size())) whole.push_back(page);
    if (whole.empty() || bytes.empty()) return {"nothing more: the file is cut before its pages", true};
    const auto pick = [&]() -> const std::pair<std::string, int64_t>& { return whole[size_t(random() % whole.size())]; };
    Damage d;
    bool dataTouched = false;
    // Cutting, overwriting and zeroing take one draw in five each; the other two go to the
    // default, split evenly between swap and copy.
    switch (random() % 5) {
    case 0: {
        const int64_t cut = int64_t(random() % bytes.size());
        bytes.resize(size_t(cut));
        d.what = "cut at " + std::to_string(cut);
        break;
    }
    case 1: {
        const auto& page = pick();
        // Mostly in the header, where the format can see it.
        const int64_t at = page.second + int64_t(random() % 2 ? random() % 24 : random() % uint64_t(span(page)));
        const int64_t length = 1 + int64_t(random() % 8);
        for (int64_t i = at; i < std::min<int64_t>(at + length, int64_t(bytes.size())); ++i) bytes[size_t(i)] = uint8_t(random());
        d.what = "bytes " + std::to_string(at) + " to " + std::to_string(at + length) + " of " + page.first;
        // Values overwritten in place are values the file now holds.
        dataTouched = at + length > page.second + image.pageHeaderSize;
        break;
    }
    case 2: {
        const auto& page = pick();
        std::fill_n(bytes.begin() + page.second, span(page), 0);
        d.what = "a page of " + page.first + " zeroed";
        break;
    }
    default: {
        // A swap works on the current bytes, while a copy takes page a from the image, without the
        // damage an earlier call may have done to it.
        const bool swap = random() % 2 == 0;
        const auto& a = pick();
        const auto& b = pick();
        // The two pages may belong to streams of different page sizes; the smaller span keeps the
        // change inside both.
        const int64_t length = std::min(span(a), span(b));
        if (swap) std::swap_ranges(bytes.begin() + a.second, bytes.begin() + a.second + length, bytes.begin() + b.second);
        else std::copy_n(image.bytes.begin() + a.second, length, bytes.begin() + b.second);
        d.what = std::string(swap ? "pages swapped: " : "page copied: ") + a.first + " at " + std::to_string(a.second) +
                 (swap ? " and " : " over ") + b.first + " at " + std::to_string(b.second);
        break;
    }
    }
    // A page whose bytes changed while its number and links read the same
    // (the page table's mark in place of a link the table gives too reads
    // the same, and so does any link of a stream's last page, which readers
    // do not follow) is damage no reader can see.
    d.visible = !dataTouched;
    Bytes mark;
    PutLE64(mark, -2);
    for (const auto& page : pages) {
        const int64_t at = page.second;
        if (at + 24 > int64_t(bytes.size())) continue;  // cut: no header to compare
        // What a cut leaves of the page.
        const auto differs = [&](int64_t field, int64_t length) {
            // A page that was cut is compared just as far as its bytes still go.
            length = std::min(length, int64_t(bytes.size()) - at - field);
            return length > 0 &&
                   !std::equal(bytes.begin() + at + field, bytes.begin() + at + field + length, image.bytes.begin() + at + field);
        };
        const bool marked = std::equal(mark.begin(), mark.end(), bytes.begin() + at + 16) || last.count(at);
        // Bytes 4 to 15 must match the image, and 16 to 23 may differ if marked holds. A change
        // confined to bytes 0 to 3 or to those from 24 on therefore counts as unseen.
        const bool readsTheSame = !differs(4, 12) && (!differs(16, 8) || marked);
        if (differs(0, span(page)) && readsTheSame) d.visible = false;
    }
    return d;
}

}  // namespace kxdtest
