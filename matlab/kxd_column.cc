// __kxd_column__(n): an n x 1 double column whose elements are not set, for
// the MEX gateway to fill. Octave copies every array a MEX function creates
// when it hands it back, and its own allocations (zeros) write every element
// first; the gateway asks for its long columns here instead, where they are
// allocated untouched and backed by huge pages as numpy's arrays are, so the
// read itself is the first and only write. Octave only: MATLAB copies nothing.

#include <octave/oct.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>

DEFUN_DLD(__kxd_column__, args, , "c = __kxd_column__ (n): an n x 1 double column for kxd_mex to fill.")
{
    if (args.length() != 1) print_usage();
    const octave_idx_type n = args(0).idx_type_value(true);
    if (n < 0) error("__kxd_column__: N must not be negative");
    std::allocator<double> allocator;
    double* data = std::allocator_traits<std::allocator<double>>::allocate(allocator, size_t(n));
    // Whole pages inside the column; a failure only costs speed.
    const uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(data + n) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    return octave_value(NDArray(Array<double>(data, dim_vector(n, 1))));
}
