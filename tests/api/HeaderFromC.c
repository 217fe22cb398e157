/* A C caller: the public header compiles as C and the exports link. */
#include <stdio.h>

#include "KXDataReaderLib.h"

int main(void) {
    TKXFileInfo info = {0.0, 0.0, 0.0};
    if (KXGetVersion() != -1) return 1;
    if (KXInit() != 0) return 2;
    if (KXGetVersion() != KX_LIBRARY_VERSION) return 3;
    if (KXOpenDataFile(NULL, &info) != kxNoMemAlloc) return 4;
    if (KXCloseDataFile() != kxOK) return 5;
    if (KXDeInit() != 0) return 6;
    puts("C caller ok");
    return 0;
}
