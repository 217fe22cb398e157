/*
 * KXDataReaderLib: read access to .kxd measurement recordings.
 *
 * Ownership: the caller owns every record and buffer it passes in; the
 * library only fills them, and only when the call succeeds. Size arrays with
 * the matching count function first.
 *
 * Null pointers: a required output pointer that is null is answered with
 * kxNoMemAlloc and nothing is written.
 *
 * Status values: see KXStatus. Before KXInit (and after KXDeInit) every
 * function gives its "no reader" answer: -1 for counts, indexes and types,
 * kxError for status functions, -1.0 for times.
 *
 * Texts: NUL-terminated byte strings in fixed-size fields or caller buffers;
 * at most size - 1 characters are written, the rest of the field is zero.
 *
 * One data file is open at a time; the library serves one caller thread.
 */
#ifndef KX_DATA_READER_LIB_H
#define KX_DATA_READER_LIB_H

#include <stdint.h>

#if defined(_WIN32)
#  define KX_CALL __stdcall
#  define KX_API
#else
#  define KX_CALL
#  define KX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define KX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Status of every status-returning function; 32 bits at the boundary. */
typedef int32_t KXStatus;
enum {
    kxOK = 0,
    kxError = 1,
    kxCannotOpenFile = 2,
    kxFileAlreadyInUse = 3,
    kxFileCorrupt = 4,
    kxNoMemAlloc = 5
};

/* Filled by KXOpenDataFile. */
typedef struct TKXFileInfo {
    double dSampleRate;     /* samples of the base rate per second */
    double dStartStoreTime; /* as recorded; not interpreted by the library */
    double dDuration;       /* seconds */
} TKXFileInfo;
KX_STATIC_ASSERT(sizeof(TKXFileInfo) == 24, "TKXFileInfo is 24 bytes");

/* Library version number 3.0.0.15. */
#define KX_LIBRARY_VERSION 3000015

KX_API int32_t KX_CALL KXInit(void);
KX_API int32_t KX_CALL KXDeInit(void);
KX_API int32_t KX_CALL KXGetVersion(void);
/* fileName is in the system's ANSI code page. */
KX_API KXStatus KX_CALL KXOpenDataFile(const char* fileName, TKXFileInfo* info);
KX_API KXStatus KX_CALL KXCloseDataFile(void);

#ifdef __cplusplus
}
#endif

#endif
