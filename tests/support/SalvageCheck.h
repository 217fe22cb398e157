#pragma once
// What the salvage tests and the salvage damage fuzz target share: every
// sample a recording reads, whether a repair holds only what the file held,
// and damage of the kinds a file meets, told apart by whether the format can
// see it.

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DataWriter.h"
#include "api/KXRecording.h"
#include "repair/KXSalvage.h"

namespace kxdtest {

// Every sample of every channel (values then times), texts as "time text".
struct Contents {
    std::map<std::string, std::vector<double>> values, times;
    std::map<std::string, std::vector<std::string>> texts;
    // A single value is stamped with the end of storing, which a salvage
    // may move: only its value is the file's.
    std::set<std::string> singles;
};

// Channels the report calls unreadable are left out. Throws what a read throws.
Contents ReadContents(kxd::CKXRecording& r, const kxd::SalvageReport* report = nullptr);

// "" where every sample got holds is the sample whole holds at the same time
// stamp (prefix: and all of whole's before it), else the first that is not.
std::string NotWritten(const Contents& whole, const Contents& got, bool prefix = false);

// One damage of a random kind (cut, bytes overwritten, a page zeroed, two
// pages swapped, a page copied over another) at random places of bytes, a
// copy of image's. visible: false where the damage changed a page's bytes
// while its number and links read the same (values overwritten in place,
// pages whose headers say the same swapped): no reader can see that.
struct Damage {
    std::string what;
    bool visible = true;
};
Damage DamageAtRandom(const ContainerImage& image, Bytes& bytes, std::mt19937_64& random);

}  // namespace kxdtest
