#include "KXFaultGuard.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#endif

namespace kxd {

#if defined(_WIN32)

namespace {

// The guarded call's resume point; a fault jumps back to it.
thread_local void* t_resume[5];
thread_local bool t_armed = false;

[[noreturn]] void Resume() { __builtin_longjmp(t_resume, 1); }

bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// Continues a faulting guarded call in Resume, on a fresh part of its stack.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    if (!t_armed || !IsProcessorFault(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    t_armed = false;
    CONTEXT& c = *info->ContextRecord;
#if defined(_WIN64)
    c.Rsp = ((c.Rsp - 512) & ~DWORD64(15)) - 8;  // as right after a call
    c.Rip = DWORD64(reinterpret_cast<uintptr_t>(&Resume));
#else
    c.Esp = ((c.Esp - 512) & ~DWORD(15)) - 4;
    c.Eip = DWORD(reinterpret_cast<uintptr_t>(&Resume));
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

KXStatus RunGuarded(KXStatus (*fn)(void*), void* context) {
    static const PVOID handler = AddVectoredExceptionHandler(1, OnFault);
    (void)handler;
    if (__builtin_setjmp(t_resume) != 0) return kxError;
    t_armed = true;
    const KXStatus status = fn(context);
    t_armed = false;
    return status;
}

#else

KXStatus RunGuarded(KXStatus (*fn)(void*), void* context) { return fn(context); }

#endif

}  // namespace kxd
