// A time base written a piece at a time is the time base: the same rows and
// values, bit for bit, however the rows are cut.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "api/KXRecording.h"
#include "api/KXTimeBase.h"

namespace {

// For each method and rate the whole table is computed once and then rebuilt from consecutive
// pieces, so the single call is the reference for the cut ones.
TEST(TimeBase, PiecesMakeTheWhole) {
    kxd::CKXRecording r;
    r.Open(kxd::CReadOnlyFile::FromMemory(kxdtest::BuildDataRecording(kxdtest::KindsRecording().rec).bytes));
    std::vector<int32_t> channels;
    for (const kxd::ChannelDescription& d : r.Channels()) channels.push_back(d.index);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto method : {kxd::Resampling::Previous, kxd::Resampling::Linear, kxd::Resampling::Nearest}) {
        for (const auto& [rate, from, to] : {std::tuple{100.0, nan, nan}, std::tuple{333.0, 0.25, 2.4}, std::tuple{7.0, nan, nan}}) {
            const kxd::TimeBaseTable whole = kxd::OnTimeBase(r, channels, rate, method, from, to);
            // TimeBaseRows has to predict the row count without building the table, and the piece
            // loop below relies on the same count.
            ASSERT_EQ(kxd::TimeBaseRows(r, rate, from, to), int64_t(whole.times.size()));
            const size_t rows = whole.times.size(), columns = whole.columns.size();
            for (const int64_t piece : {int64_t(1), int64_t(7), int64_t(64)}) {
                std::vector<double> times;
                std::vector<std::vector<double>> values(columns);
                // The last request may reach past the end; it then returns fewer rows than asked
                // for.
                for (int64_t first = 0; first < int64_t(rows); first += piece) {
                    const kxd::TimeBaseTable part = kxd::OnTimeBase(r, channels, rate, method, from, to, first, piece);
                    ASSERT_EQ(part.columns, whole.columns);
                    times.insert(times.end(), part.times.begin(), part.times.end());
                    // Values lie column after column, so column c starts at c times the rows of
                    // this part. The part's own row count is used because the last piece may be
                    // shorter: with 3 rows, column 2 covers values 6 to 8.
                    for (size_t c = 0; c < columns; ++c)
                        values[c].insert(values[c].end(), part.values.begin() + ptrdiff_t(c * part.times.size()),
                                         part.values.begin() + ptrdiff_t((c + 1) * part.times.size()));
                }
                ASSERT_EQ(times, whole.times) << rate << " in pieces of " << piece;
                // Comparing bytes lets a NaN match the same NaN, which == never does, and tells
                // 0.0 from -0.0.
                for (size_t c = 0; c < columns; ++c)
                    ASSERT_EQ(std::memcmp(values[c].data(), whole.values.data() + c * rows, rows * sizeof(double)), 0)
                        << whole.columns[c] << ", " << rate << " in pieces of " << piece;
            }
        }
    }
}

}  // namespace
