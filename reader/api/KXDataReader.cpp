#include "KXDataReader.h"

#include "../common/KXRaise.h"

namespace kxd {

CKXDataReader::CKXDataReader()
    : setup_(std::make_unique<CKXXMLHelper>()), container_(std::make_unique<CMultiStreamFile>()) {
    container_->LoadPageTables = true;
}

KXStatus CKXDataReader::OpenDataFile(const char* fileName, TKXFileInfo* info) {
    if (fileName == nullptr || info == nullptr) return kxNoMemAlloc;
    if (open_) return kxFileAlreadyInUse;
    container_->Open(fileName);
    CVirtualStream* setupStream = FindSetupStream();
    if (setupStream == nullptr) Raise(kxError);
    // A document that does not parse leaves the model empty; the open goes on.
    setup_->LoadSetup(*setupStream);
    info->dSampleRate = setup_->SampleRate;
    info->dStartStoreTime = setup_->StartStoreTime;
    info->dDuration = 0.0;
    open_ = true;
    return kxOK;
}

void CKXDataReader::CloseDataFile() {
    open_ = false;
    setup_->ClearSetup();
    container_->Close();
}

CVirtualStream* CKXDataReader::FindSetupStream() const {
    for (const char* name : {"SETUP___", "SETUP__", "SETUP_", "SETUP"})
        if (CVirtualStream* stream = container_->FindStream(name)) return stream;
    return nullptr;
}

}  // namespace kxd
