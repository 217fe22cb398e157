#pragma once
// The reader object: everything the library knows about the open data file.
// Exactly one exists between KXInit and KXDeInit.

#include <memory>

#include "../container/KXMultiStreamFile.h"
#include "../engine/KXDataLoadEngine.h"
#include "../events/KXEvents.h"
#include "../setup/KXXMLHelper.h"
#include "KXDataReaderLib.h"
#include "../common/KXRaise.h"

namespace kxd {

class CKXDataReader {
public:
    CKXDataReader();
    virtual ~CKXDataReader() = default;

    // The open sequence; info is written only when the whole sequence succeeds.
    KXStatus OpenDataFile(const char* fileName, TKXFileInfo* info);
    // The same sequence on a file already opened, e.g. one held in memory.
    KXStatus OpenDataFile(std::unique_ptr<CReadOnlyFile> file, TKXFileInfo* info);
    // Releases everything that belongs to the open file; idempotent.
    void CloseDataFile();

    bool IsOpen() const { return open_; }

    CMultiStreamFile& Container() { return *container_; }
    CKXXMLHelper& Setup() { return *setup_; }
    CKXEventHelper& Events() { return *events_; }
    CDataLoadEngine& Engine() { return *engine_; }

    // The setup stream: the first of its four names that the file has.
    CVirtualStream* FindSetupStream() const;
    // Copies the setup stream byte for byte to a new file; throws kxError when
    // there is no setup stream, it cannot be read or the file cannot be written
    // completely. A failure leaves no file and an existing one as it was.
    KXStatus ExportHeader(const char* fileName);

private:
    // Parts as new as a new reader's: setup, events, container and engine
    // hold nothing of an earlier file, an open that failed half way included.
    void Renew();
    template <typename Source>
    KXStatus Open(Source&& source, TKXFileInfo* info);

    bool open_ = false;
    std::unique_ptr<CKXXMLHelper> setup_;
    std::unique_ptr<CKXEventHelper> events_;
    std::unique_ptr<CMultiStreamFile> container_;
    std::unique_ptr<CDataLoadEngine> engine_;
};

}  // namespace kxd
