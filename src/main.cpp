/*
 * Hands the arguments, without the program name, to the command tree.
 */
#include <string>
#include <vector>

#include "cmd/command.hpp"

int main(int argc, char** argv) { return cmd::Execute(std::vector<std::string>(argv + 1, argv + argc)); }
