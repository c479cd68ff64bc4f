/*
 * Takes the stop signals out of handlers and delivers them as plain calls on one detached thread
 * that loops in sigwait. watchStopSignals blocks the signals first, since sigwait needs them
 * blocked, then starts the waiter and stores its handle in signalThread before it installs the
 * handler that reads that handle. Threads that already run keep their own masks, and the optional
 * handler passes on what reaches them.
 */
#include "core/signal_watch.h"

#include <pthread.h>

#include <iostream>
#include <system_error>

namespace KVT {

namespace {

pthread_t signalThread;

// Runs in whatever thread the system chose; only passes the signal on (async-signal-safe).
void forwardToSignalThread(int signal) { ::pthread_kill(signalThread, signal); }

}  // namespace

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::thread startThreadWithoutSignals(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits the mask in force at its creation, so blocking everything around the
  // constructor leaves no moment in which it could take a signal.
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

bool watchStopSignals(std::function<void(int)> onSignal, bool forwardFromEarlierThreads) {
  const sigset_t signals = stopSignals();
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
  try {
    std::thread waiter = startThreadWithoutSignals([signals, onSignal = std::move(onSignal)] {
      for (;;) {
        int signal = 0;
        // The callback runs as ordinary thread code here, so it may lock and allocate, which a
        // handler may not.
        if (sigwait(&signals, &signal) == 0) onSignal(signal);
      }
    });
    signalThread = waiter.native_handle();
    waiter.detach();
  } catch (const std::system_error& error) {
    std::cerr << "Error: " << error.what() << std::endl;
    return false;
  }
  if (forwardFromEarlierThreads) {
    struct sigaction action = {};
    action.sa_handler = forwardToSignalThread;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }
  return true;
}

}  // namespace KVT
