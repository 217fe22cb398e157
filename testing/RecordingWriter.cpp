/*
 * Puts the setup text and the event bytes first as two streams with their own page sizes, appends
 * the caller's streams in their given order, and has BuildContainer lay out the whole image.
 */
#include "RecordingWriter.h"

namespace kxdtest {

ContainerImage BuildRecording(const RecordingSpec& spec) {
    ContainerSpec container;
    container.formatVersion = spec.formatVersion;
    container.headerText = spec.headerText;
    container.shufflePages = spec.shufflePages;
    StreamSpec setup;
    setup.name = "SETUP___";
    setup.data = ToBytes(spec.setup);
    setup.pageDataSize = 4096;
    StreamSpec events;
    events.name = "EVENTS_";
    events.data = spec.events;
    events.pageDataSize = 1024;
    container.streams = {setup, events};
    container.streams.insert(container.streams.end(), spec.streams.begin(), spec.streams.end());
    return BuildContainer(container);
}

}  // namespace kxdtest
