#pragma once

// The application's wait cursor for the life of the object; `restore` takes it back early, before
// a message box. Every path out of the scope, an exception included, restores it.

#include <QApplication>

namespace lvx::master {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { restore(); }
  void restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_ = true;
};

}  // namespace lvx::master
