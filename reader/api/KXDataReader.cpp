#include "KXDataReader.h"

#include "../common/KXRaise.h"

#include <algorithm>
#include <vector>

namespace kxd {

CKXDataReader::CKXDataReader()
    : setup_(std::make_unique<CKXXMLHelper>()),
      events_(std::make_unique<CKXEventHelper>()),
      container_(std::make_unique<CMultiStreamFile>()),
      engine_(std::make_unique<CDataLoadEngine>(*container_, *setup_, *events_)) {
    container_->LoadPageTables = true;
}

KXStatus CKXDataReader::OpenDataFile(const char* fileName, TKXFileInfo* info) {
    if (fileName == nullptr) return kxNoMemAlloc;
    return Open(fileName, info);
}

KXStatus CKXDataReader::OpenDataFile(std::unique_ptr<CReadOnlyFile> file, TKXFileInfo* info) {
    return Open(std::move(file), info);
}

template <typename Source>
KXStatus CKXDataReader::Open(Source&& source, TKXFileInfo* info) {
    if (info == nullptr) return kxNoMemAlloc;
    if (open_) return kxFileAlreadyInUse;
    // The container's directory is about to be replaced; nothing may keep
    // pointing into it, also when this open fails half way.
    engine_->Reset();
    container_->Open(std::forward<Source>(source));
    CVirtualStream* setupStream = FindSetupStream();
    if (setupStream == nullptr) Raise(kxError);
    // A document that does not parse leaves the model empty; the open goes on.
    setup_->LoadSetup(*setupStream);
    CVirtualStream* eventStream = container_->FindStream("EVENTS_");
    if (eventStream == nullptr) eventStream = container_->FindStream("EVENTS");
    if (eventStream == nullptr) Raise(kxError);
    events_->oldEventLayout = container_->HeaderVersion() < 710;
    events_->LoadEvents(*eventStream);
    events_->blockSize = setup_->BlockSize;
    events_->sampleRate = setup_->SampleRate;
    engine_->Prepare();
    events_->timeOrigin = 0.0;
    const double duration = engine_->Duration();
    info->dSampleRate = setup_->SampleRate;
    info->dStartStoreTime = setup_->StartStoreTime;
    info->dDuration = duration;
    open_ = true;
    return kxOK;
}

void CKXDataReader::CloseDataFile() {
    open_ = false;
    setup_->ClearSetup();
    container_->Close();
    engine_->Reset();
    events_->ClearEvents();
}

KXStatus CKXDataReader::ExportHeader(const char* fileName) {
    CVirtualStream* setup = FindSetupStream();
    if (setup == nullptr) return kxError;
    std::unique_ptr<CWriteFile> out = CWriteFile::Create(fileName);
    if (!out) return kxError;
    setup->Seek(0, 0);
    const int64_t size = CDataLoadEngine::StreamLength(*setup);
    std::vector<char> chunk(64 * 1024);
    bool written = true;
    for (int64_t done = 0; done < size && written;) {
        const int32_t n = int32_t(std::min<int64_t>(int64_t(chunk.size()), size - done));
        if (setup->Read(chunk.data(), n) != n) Raise(kxError);
        written = out->Write(chunk.data(), size_t(n));
        done += n;
    }
    if (!out->Close() || !written) {
        RemoveFile(fileName);
        return kxError;
    }
    return kxOK;
}

CVirtualStream* CKXDataReader::FindSetupStream() const {
    for (const char* name : {"SETUP___", "SETUP__", "SETUP_", "SETUP"})
        if (CVirtualStream* stream = container_->FindStream(name)) return stream;
    return nullptr;
}

}  // namespace kxd
