#include "app/lib/UAppMain.h"

int main(int argc, char** argv) { return RunQuillvane(argc, argv); }
