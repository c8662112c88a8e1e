/*
 * Hands the command line to the application and returns its result.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return halvore::run(argc, argv); }
