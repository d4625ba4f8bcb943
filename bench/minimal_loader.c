/* The least a launcher can do: load the main library named on the command
 * line, find its entry and call it, then end as ravo does. The launch
 * benchmark compares ravo with this. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int (*EntryFunction)(int, char**);

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: minimal_loader <library> [arguments...]\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* symbol = dlsym(library, "bootstrapVirelMain");
    if (!symbol) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* ISO C has no object-to-function pointer cast; POSIX makes the bytes match. */
    EntryFunction entry;
    memcpy(&entry, &symbol, sizeof entry);
    _exit(entry(argc - 1, argv + 1));
}
