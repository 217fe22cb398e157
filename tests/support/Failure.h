#pragma once
// How a call into the library's core ended: kxOK, or the status it threw and
// the reason it gave. Tests assert both, so a damaged case pins the check
// that caught it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/KXRaise.h"

namespace kxdtest {

struct Outcome {
    KXStatus status = kxOK;
    std::string reason;
};

inline bool operator==(const Outcome& outcome, KXStatus status) { return outcome.status == status; }
inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << kxd::StatusName(outcome.status);
    if (!outcome.reason.empty()) out << " (" << outcome.reason << ")";
    return out;
}

// Runs fn; a CKXFailure becomes the outcome, anything else thrown passes on.
template <typename Fn>
Outcome Attempt(Fn&& fn) {
    try {
        fn();
        return {};
    } catch (const kxd::CKXFailure& failure) {
        return {failure.Status(), failure.Reason()};
    }
}

// Whether outcome is status with a reason that contains fragment.
inline testing::AssertionResult Fails(const Outcome& outcome, KXStatus status, const std::string& fragment) {
    if (outcome.status == status && outcome.reason.find(fragment) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "ended with " << outcome << ", expected " << kxd::StatusName(status)
                                       << " with a reason containing \"" << fragment << "\"";
}

}  // namespace kxdtest
