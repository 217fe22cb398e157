#include "KXDataReader.h"

namespace kxd {

CKXDataReader::CKXDataReader() : container_(std::make_unique<CMultiStreamFile>()) {
    container_->LoadPageTables = true;
}

KXStatus CKXDataReader::OpenDataFile(const char* fileName, TKXFileInfo* info) {
    if (fileName == nullptr || info == nullptr) return kxNoMemAlloc;
    if (open_) return kxFileAlreadyInUse;
    container_->Open(fileName);
    // Until the setup is read, a recording reports the setup's defaults.
    info->dSampleRate = 1000.0;
    info->dStartStoreTime = 0.0;
    info->dDuration = 0.0;
    open_ = true;
    return kxOK;
}

void CKXDataReader::CloseDataFile() {
    open_ = false;
    container_->Close();
}

}  // namespace kxd
