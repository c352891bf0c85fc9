// gendata ROOT: writes every data file of the show under ROOT/data/ (run it with the project
// folder as ROOT to refresh the committed data).
#include "lib/gendata.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gendata ROOT   (writes ROOT/data/...)\n");
        return 2;
    }
    std::string error;
    if (!genWriteAll(argv[1], &error)) {
        std::fprintf(stderr, "gendata: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
