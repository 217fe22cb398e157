/*
 * Opens a recording's location, lets the salvage recover what it can and keeps the result as a
 * readable image. The constructor also takes the summary and the losses from the salvage report,
 * and turns the kxd failures it catches into EKXError. Nothing is written until Path is first
 * called; it copies the image to a temporary file, which the destructor removes.
 */
#include "SalvagedSource.h"

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

#include "ConverterErrors.h"
#include "ExportTarget.h"
#include "KXPath.h"
#include "KXReaderBinding.h"
#include "KXSaveFile.h"
#include "repair/KXRepairReport.h"
#include "repair/KXSalvage.h"
#include "common/KXRaise.h"
#include "remote/KXHttpFile.h"

namespace kxconv {

// Keeps the kxd type out of the header. The destructor has to be defined in this file, where
// Repair is complete.
struct TSalvagedSource::Repair {
    std::unique_ptr<kxd::CReadOnlyFile> image;
};

TSalvagedSource::TSalvagedSource(const std::string& source) : repair_(std::make_unique<Repair>()) {
    std::unique_ptr<kxd::CReadOnlyFile> file;
    try {
        file = kxd::OpenLocation(source);
    } catch (const kxd::CKXFailure& failure) {
        throw KXDataReaderLib::EKXError(failure.Status(), failure.Reason());
    }
    kxd::SalvageReport report;
    std::unique_ptr<kxd::CReadOnlyFile> repaired;
    try {
        repaired = kxd::Salvage(std::move(file), report);
    } catch (const kxd::CSourceFailure& failure) {
        throw KXDataReaderLib::EKXError(int32_t(KXDataReaderLib::TKXStatus::kxError), failure.what());
    }
    if (!repaired)
        throw KXDataReaderLib::EKXError(int32_t(KXDataReaderLib::TKXStatus::kxFileCorrupt), "nothing can be recovered: " + report.reason);
    whole_ = report.whole;
    summary_ = kxd::SalvageSummary(report);
    std::istringstream lines(kxd::SalvageText(report));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("recoverable", 0) != 0) losses_.push_back(line.substr(line.find_first_not_of(' ', 11)));
    repair_->image = std::move(repaired);
}

// path_ is set only after Commit, so a failed call leaves it empty and the next one starts over
// under a new name.
const std::string& TSalvagedSource::Path() {
    if (!path_.empty()) return path_;
    const std::unique_ptr<kxd::CReadOnlyFile>& repaired = repair_->image;
    std::error_code error;
    std::random_device random;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    const std::string path = kxd::NameOf(folder / ("kxd-salvage-" + std::to_string(random() % 100000000) + ".kxd"));
    kxd::CSaveFile out(path);
    if (!out.Open()) CannotCreateFile(path, out.Error());
    std::vector<uint8_t> chunk(size_t(1) << 20);
    for (int64_t at = 0; at < repaired->Size();) {
        // Copies up to 1 MiB at a time. A read may return less than asked, so at moves by n; a
        // read of nothing would loop forever and is an error instead.
        const size_t n = repaired->ReadAt(at, chunk.data(), size_t(std::min<int64_t>(int64_t(chunk.size()), repaired->Size() - at)));
        if (n == 0)
            throw KXDataReaderLib::EKXError(int32_t(KXDataReaderLib::TKXStatus::kxError), "the file changed while it was read");
        if (!out.Write(chunk.data(), n)) CannotWriteFile(path, out.Error());
        at += int64_t(n);
    }
    if (!out.Commit()) CannotWriteFile(path, out.Error());
    path_ = path;
    return path_;
}

TSalvagedSource::~TSalvagedSource() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(kxd::FsPath(path_), ignored);
}

}  // namespace kxconv
