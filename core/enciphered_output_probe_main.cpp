// Writes through every channel a program or its libraries use once its standard streams are
// enciphered, then ends as the first argument says: "return" from main, or "finish" and _exit.

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "core/enciphered_output.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::cout << "before" << std::endl;  // clear: the container starts after it
  if (!KVT::encipherStandardStreams()) return 3;
  if (!KVT::encipherStandardStreams()) return 4;
  std::cout << "cout line\n";
  std::cerr << "cerr line\n";
  std::printf("printf line\n");
  std::fprintf(stderr, "fprintf line\n");
  const char* raw = "raw write line\n";
  if (::write(1, raw, std::strlen(raw)) < 0 || ::write(2, raw, std::strlen(raw)) < 0) return 5;
  std::cout << std::string(200000, 'x') << "\n";
  std::cout << "last line" << std::endl;
  if (std::string(argv[1]) == "finish") {
    KVT::finishEncipheredStandardStreams();
    std::cout << "lost line" << std::endl;
    ::_exit(7);
  }
  return 0;
}
