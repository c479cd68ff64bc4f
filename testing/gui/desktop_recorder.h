#pragma once

// Stands in for the desktop's file and folder opening in tests: records every request instead
// of starting another program. Install its handler through the desktop layer's seam.

#include <QString>

#include <functional>
#include <ostream>
#include <vector>

namespace lvx::testing {

struct DesktopCall {
  QString action;  // "open", "showInFolder" or "openWebPage"
  QString target;
  bool operator==(const DesktopCall& other) const {
    return action == other.action && target == other.target;
  }
};

inline void PrintTo(const DesktopCall& call, std::ostream* os) {
  *os << call.action.toStdString() << " " << call.target.toStdString();
}

class DesktopRecorder {
 public:
  // The handler to install; each call is recorded and answered with `answer`.
  std::function<bool(const QString&, const QString&)> handler(bool answer = true) {
    return [this, answer](const QString& action, const QString& target) {
      calls_.push_back({action, target});
      return answer;
    };
  }
  const std::vector<DesktopCall>& calls() const { return calls_; }

 private:
  std::vector<DesktopCall> calls_;
};

}  // namespace lvx::testing
