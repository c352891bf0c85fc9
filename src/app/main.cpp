// The program's entry point; everything else lives in the core library.
#include "app/app.h"

int main(int argc, char** argv) { return appMain(argc, argv); }
