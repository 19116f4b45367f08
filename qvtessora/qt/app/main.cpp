// The editor program: without arguments it works for the host plug-in
// through the shared-memory channel; with an image file it edits that file.
#include "app/startup.h"

int main(int argc, char** argv) { return runEditor(argc, argv); }
