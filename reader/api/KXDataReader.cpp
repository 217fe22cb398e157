/*
 * Opens a recording, closes it and copies its setup stream out to a file. An open builds fresh
 * parts, then fills them in a fixed order: container, setup, events, engine. The caller's info and
 * the open flag are written only after the last step, so an open that throws leaves the reader
 * closed and ready for another try.
 */
#include "KXDataReader.h"

#include "../common/KXRaise.h"
#include "../engine/KXStreamNames.h"
#include "KXSaveFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kxd {

// Builds the parts at once, so the accessors have objects to dereference even before a file is
// opened.
CKXDataReader::CKXDataReader() { Renew(); }

// The engine is built on the other three parts, so it is dropped before they are replaced and made
// again last. References obtained earlier from Container(), Setup(), Events() or Engine() dangle
// afterwards.
void CKXDataReader::Renew() {
    engine_.reset();
    setup_ = std::make_unique<CKXXMLHelper>();
    events_ = std::make_unique<CKXEventHelper>();
    container_ = std::make_unique<CMultiStreamFile>();
    container_->LoadPageTables = true;
    engine_ = std::make_unique<CDataLoadEngine>(*container_, *setup_, *events_);
}

KXStatus CKXDataReader::OpenDataFile(const char* fileName, TKXFileInfo* info) {
    if (fileName == nullptr) return kxNoMemAlloc;
    return Open(fileName, info);
}

KXStatus CKXDataReader::OpenDataFile(std::unique_ptr<CReadOnlyFile> file, TKXFileInfo* info) {
    return Open(std::move(file), info);
}

// Source is a path or a file object. A file refused by the two checks is not moved from, and is
// released when the calling overload returns.
template <typename Source>
KXStatus CKXDataReader::Open(Source&& source, TKXFileInfo* info) {
    if (info == nullptr) return kxNoMemAlloc;
    // Refused before Renew, so the file already open keeps its parts.
    if (open_) return kxFileAlreadyInUse;
    // An open that failed half way left what it reached; none of it, nor
    // anything of a file before, may show in this file's answers.
    Renew();
    container_->Open(std::forward<Source>(source));
    CVirtualStream* setupStream = FindSetupStream();
    if (setupStream == nullptr) Raise(kxError, "the file has no setup stream (SETUP___, SETUP__, SETUP_ or SETUP)");
    // A document that does not parse leaves the model empty; the open goes on.
    setup_->LoadSetup(*setupStream, container_->FileStream()->Size());
    CVirtualStream* eventStream = nullptr;
    for (const char* name : kEventStreamNames)
        if (eventStream == nullptr) eventStream = container_->FindStream(name);
    if (eventStream == nullptr) Raise(kxError, "the file has no event stream (EVENTS_ or EVENTS)");
    // Must be known before the events are loaded: version 709 takes the old layout, 710 does not.
    events_->oldEventLayout = container_->HeaderVersion() < 710;
    events_->LoadEvents(*eventStream);
    events_->blockSize = setup_->BlockSize;
    events_->sampleRate = setup_->SampleRate;
    engine_->Prepare();
    events_->timeOrigin = 0.0;
    // Taken into a local first: if this throws, no field of info has been written.
    const double duration = engine_->Duration();
    info->dSampleRate = setup_->SampleRate;
    info->dStartStoreTime = setup_->StartStoreTime;
    info->dDuration = duration;
    open_ = true;
    return kxOK;
}

void CKXDataReader::CloseDataFile() {
    // Cleared first, so the reader counts as closed even if building the new parts throws.
    open_ = false;
    Renew();
}

KXStatus CKXDataReader::ExportHeader(const char* fileName) {
    CVirtualStream* setup = FindSetupStream();
    if (setup == nullptr) Raise(kxError, "the file has no setup stream to export");
    // Written beside the target and renamed at the end: whatever fails on the
    // way, no part of a file is left behind.
    CSaveFile out(fileName);
    auto cannotWrite = [&] { Raise(kxError, "cannot write " + out.Target() + ": " + out.Error()); };
    if (!out.Open()) cannotWrite();
    // Loading the setup has already read this stream, so the copy must go back to its start.
    setup->Seek(0, 0);
    const int64_t size = CDataLoadEngine::StreamLength(*setup);
    std::vector<char> chunk(64 * 1024);
    // A stream of 150000 bytes goes out as 65536, 65536 and 18928; an empty one skips the loop and
    // still reaches Commit.
    for (int64_t done = 0; done < size;) {
        const int32_t n = int32_t(std::min<int64_t>(int64_t(chunk.size()), size - done));
        if (setup->Read(chunk.data(), n) != n)
            Raise(kxError, std::string("stream ") + setup->Name() + ": bytes " + std::to_string(done) + ".." +
                               std::to_string(done + n) + " cannot be read");
        if (!out.Write(chunk.data(), size_t(n))) cannotWrite();
        done += n;
    }
    if (!out.Commit()) cannotWrite();
    return kxOK;
}

// The order of kSetupStreamNames decides when a file has several of them; null means it has none,
// and callers must check.
CVirtualStream* CKXDataReader::FindSetupStream() const {
    for (const char* name : kSetupStreamNames)
        if (CVirtualStream* stream = container_->FindStream(name)) return stream;
    return nullptr;
}

}  // namespace kxd
