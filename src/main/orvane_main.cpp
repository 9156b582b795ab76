/*
 * Hands the command line to runProcess and returns its result.
 */
#include "main/process.h"

int main(int argc, char** argv) { return orvane::runProcess(argc, argv); }
