/*
 * Opens the file named by its one argument and prints each channel's name, unit and first sample
 * with its time.
 */
#include <stdio.h>
#include <stdlib.h>

#include <KXDataReaderLib.h>

int main(int argc, char** argv) {
    TKXFileInfo info;
    if (argc != 2 || KXInit() != 0 || KXOpenDataFile(argv[1], &info) != kxOK) return 1;
    int32_t count = KXGetChannelListCount();
    /* The extra element keeps the request above zero bytes when there are no channels. */
    TKXChannel* channels = calloc((size_t)count + 1, sizeof *channels);
    KXGetChannelList(channels);
    for (int32_t i = 0; i < count; ++i) {
        double* values = calloc((size_t)channels[i].dwArraySize, sizeof *values); /* one sample */
        double time = 0;
        KXGetScaledSamples(channels[i].dwIndex, 0, 1, values, &time);
        printf("%s [%s]: %g at %g s\n", channels[i].lpName, channels[i].lpUnit, values[0], time);
        free(values);
    }
    free(channels);
    KXCloseDataFile();
    return KXDeInit();
}
