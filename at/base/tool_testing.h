#pragma once

// Running AT tools in tests as the AT worker runs them.

#include <string>

#include "core/child_process.h"
#include "core/run_log.h"
#include "testing/capture.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

struct ToolRun {
  int result = -1;
  std::string out;  // everything printed on the standard output, banner and end lines included
  std::string err;
  // What the tool printed between its start line and its end lines.
  std::string body() const {
    std::string text = out;
    const size_t start = text.find("] Starting ");
    if (start != std::string::npos) text.erase(0, text.find('\n', start) + 1);
    const size_t end = text.rfind("] Ending ");
    // The end line begins with its time in brackets, possibly after an unfinished line.
    if (end != std::string::npos) text.erase(text.rfind('[', end));
    return text;
  }
};

// Splits the command text, calls the tool entry and closes its run record, capturing both
// streams.
template <class Entry>
ToolRun runTool(const std::string& commandText, Entry entry) {
  ToolRun run;
  const Printed printed = capture([&] {
    KVT::ArgumentVector arguments;
    KVT::splitCommandLine(arguments, commandText);
    run.result = entry(arguments.argc(), arguments.argv());
    KVT::endRun();
  });
  run.out = printed.out;
  run.err = printed.err;
  return run;
}

}  // namespace lvx::testing
