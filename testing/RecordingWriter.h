#pragma once
// Whole data files: a container with the setup, the events and whatever
// data streams a test adds.

#include <string>
#include <vector>

#include "ContainerWriter.h"
#include "EventWriter.h"

namespace kxdtest {

struct RecordingSpec {
    std::string setup;  // the setup document
    Bytes events = EventStream({});  // the event stream: no events unless given
    std::vector<StreamSpec> streams;  // further streams
    int formatVersion = 4;
    std::string headerText = "kxd recording  .x VER7.1.0 ";
    // Pages scattered over the file (the hardest case); false keeps each
    // stream's pages in order, as a recorder appends them.
    bool shufflePages = true;
};

ContainerImage BuildRecording(const RecordingSpec& spec);

}  // namespace kxdtest
