/*
 * Passes the command line to app_main and returns its result.
 */
#include "shell/app_main.h"

int main(int argc, char** argv) { return quillora::shell::app_main(argc, argv); }
