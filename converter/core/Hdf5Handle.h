#pragma once
// What the HDF5 and MAT 7.3 writers share of the HDF5 C library: identifiers
// that close themselves, and files opened so that closing them closes all
// that is open in them. Only for a build with HDF5.

#include <hdf5.h>

namespace kxconv {

class CHid {
public:
    CHid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~CHid() {
        if (id_ >= 0) close_(id_);
    }
    CHid(const CHid&) = delete;
    CHid& operator=(const CHid&) = delete;
    operator hid_t() const { return id_; }
    bool Bad() const { return id_ < 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// File access with the strong close degree: closing the file closes whatever
// is still open in it, also after a failed write, so nothing of a failed
// export stays open in the library.
inline hid_t StrongCloseAccess() {
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
    return access;
}

}  // namespace kxconv
