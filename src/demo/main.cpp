// The program's entry point; everything else lives in the core library.
#include "demo/demo.h"

int main(int argc, char** argv) { return demoMain(argc, argv); }
