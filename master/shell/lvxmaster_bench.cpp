// How fast LVXMaster comes up and takes the model's log, beside plain Qt doing the same:
// - start-up: LVXMaster, a plain Qt program that shows a QMainWindow of the same form and
//   pictures, and a minimal Qt Widgets program showing one QOpenGLWidget, each started 10 times
//   in turn, timed from the start of the process to the mapping of its main window on the X
//   server (what the user first sees), with the peak memory of the process;
// - the console: 10^4 model log lines through the callback, beside
//   QPlainTextEdit::appendPlainText with the same 1000-block limit.
// Run it on an X server: xvfb-run -a <build>/.../master_shell_lvxmaster_bench [other LVXMaster]
// Given another build's LVXMaster, it starts that one too in each round, so that two builds are
// compared side by side at the same load.

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/median.h"
#include "jobs/kernel_callbacks.h"
#include "master/shell/main_window.h"
#include "master/shell/system_check_testing.h"
#include "testing/gui/bench_user.h"

// Last: its macros (None, Bool, Status) would clash with the declarations above.
#include <X11/Xlib.h>

namespace {

using KVT::median;
using lvx::testing::milliseconds;
using Clock = std::chrono::steady_clock;

// Peak resident memory of a process in KiB, from /proc.
long peakMemoryKiB(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Start {
  double ms = -1;
  long peakKiB = -1;
};

// Starts `program` and waits until a top-level window titled `title` is mapped.
Start timeStart(Display* display, const QString& program, const QStringList& arguments,
                const char* title) {
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  const Clock::time_point begin = Clock::now();
  process.start(program, arguments);
  Start result;
  const int fd = ConnectionNumber(display);
  while (milliseconds(Clock::now() - begin) < 60000 && result.ms < 0) {
    while (XPending(display) && result.ms < 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      char* name = nullptr;
      if (XFetchName(display, event.xmap.window, &name) && name) {
        if (std::string(name).find(title) != std::string::npos) {
          result.ms = milliseconds(Clock::now() - begin);
          result.peakKiB = peakMemoryKiB(process.processId());
        }
        XFree(name);
      }
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval wait{0, 20000};
    select(fd + 1, &set, nullptr, nullptr, &wait);
  }
  process.kill();
  process.waitForFinished();
  XSelectInput(display, root, NoEventMask);
  return result;
}

// Runs `append` with the standard output sent to /dev/null; returns milliseconds.
template <class Append>
double timeQuietly(Append&& append) {
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const Clock::time_point begin = Clock::now();
  append();
  std::cout.flush();
  const double ms = milliseconds(Clock::now() - begin);
  dup2(saved, 1);
  close(null);
  close(saved);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  lvx::testing::guiInstallDirectory();
  QApplication app(argc, argv);
  lvx::testing::BenchUser scratch;
  lvx::testing::seedGpuScore(50);  // no graphics report at start

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "No X display: run the benchmark under xvfb-run.\n";
    return 1;
  }
  const QStringList arguments = QCoreApplication::arguments();
  const QString other = arguments.size() > 1 ? arguments.at(1) : QString();
  constexpr int kRuns = 10;
  std::vector<double> master, plain, gl, others;
  long masterPeak = 0, plainPeak = 0, glPeak = 0;
  for (int run = 0; run < kRuns; ++run) {
    if (!other.isEmpty()) {
      const Start theirs = timeStart(display, other, {}, "Lumivox Master");
      if (theirs.ms < 0) {
        std::cerr << "The other LVXMaster did not show its window within a minute.\n";
        return 1;
      }
      others.push_back(theirs.ms);
    }
    const Start ours = timeStart(display, LVXMASTER_PROGRAM, {}, "Lumivox Master");
    const Start reference = timeStart(display, PLAIN_FORM_PROGRAM, {}, "Lumivox Master");
    const Start minimal = timeStart(display, PLAIN_GL_PROGRAM, {}, "Minimal OpenGL window");
    if (ours.ms < 0 || reference.ms < 0 || minimal.ms < 0) {
      std::cerr << "A window did not show within a minute.\n";
      return 1;
    }
    master.push_back(ours.ms);
    plain.push_back(reference.ms);
    gl.push_back(minimal.ms);
    masterPeak = std::max(masterPeak, ours.peakKiB);
    plainPeak = std::max(plainPeak, reference.peakKiB);
    glPeak = std::max(glPeak, minimal.peakKiB);
  }
  XCloseDisplay(display);
  const double masterMedian = median(master), plainMedian = median(plain), glMedian = median(gl);
  std::printf(
      "start-up to the main window, median of %d: LVXMaster %.1f ms, plain Qt form %.1f ms, "
      "ratio %.2f; one QOpenGLWidget %.1f ms, ratio %.2f (aim < 2)\n",
      kRuns, masterMedian, plainMedian, masterMedian / plainMedian, glMedian,
      masterMedian / glMedian);
  if (!others.empty())
    std::printf("start-up of %s, median of %d: %.1f ms, ratio %.2f to this build's LVXMaster\n",
                qPrintable(other), kRuns, median(others), median(others) / masterMedian);
  std::printf(
      "peak memory at the window: LVXMaster %.1f MiB, plain Qt form %.1f MiB, one QOpenGLWidget "
      "%.1f MiB\n",
      masterPeak / 1024.0, plainPeak / 1024.0, glPeak / 1024.0);

  constexpr int kLines = 10000;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i)
    lines.push_back("Block 'Block_" + std::to_string(i % 7) + "' successfully loaded, line " +
                    std::to_string(i) + ".");
  double console = 0, reference = 0;
  {
    lvx::master::LVXMaster_mainWindow window;
    console = timeQuietly([&] {
      for (const std::string& line : lines)
        MasterKernel::KernelCallbacks::log(MasterKernel::KernelCallbacks::kResult, line.c_str());
    });
  }
  {
    QPlainTextEdit edit;
    edit.setMaximumBlockCount(1000);
    reference = timeQuietly([&] {
      for (const std::string& line : lines) edit.appendPlainText(QString::fromStdString(line));
    });
  }
  std::printf(
      "%d log lines: console %.1f ms, QPlainTextEdit::appendPlainText %.1f ms, ratio %.2f "
      "(aim <= 1.2)\n",
      kLines, console, reference, console / reference);
  return 0;
}
