/*
 * Swaps two process-wide message hooks, GDAL's error handler and OpenSceneGraph's notify handler,
 * for ones that print on std::cerr and std::cout. The constructor installs them and keeps the
 * earlier ones for the destructor to put back, so objects whose lives overlap must end in reverse
 * order.
 */
#include "kernel/reconstruction/library_messages.h"

#include <osg/Notify>
#include <osg/ref_ptr>

#include <iostream>

#include "cpl_error.h"

namespace KVT {
namespace {

// GDAL's own form of its messages; debug messages stay out, as GDAL leaves them out by default.
void CPL_STDCALL gdalToStreams(CPLErr level, CPLErrorNum number, const char* message) {
  if (level == CE_Debug || level == CE_None) return;
  std::cerr << (level == CE_Warning ? "Warning " : "ERROR ") << number << ": " << message
            << std::endl;
}

class NotifyToStreams : public osg::NotifyHandler {
 public:
  void notify(osg::NotifySeverity severity, const char* message) override {
    // Lower severities are graver: FATAL and WARN go to cerr, NOTICE and INFO to cout.
    std::ostream& out = severity <= osg::WARN ? std::cerr : std::cout;
    out << message << std::flush;
  }
};

}  // namespace

struct LibraryMessagesToStreams::Previous {
  CPLErrorHandler gdal;
  // The reference keeps the earlier handler alive while another one is installed.
  osg::ref_ptr<osg::NotifyHandler> osg;
};

LibraryMessagesToStreams::LibraryMessagesToStreams()
    : previous_(new Previous{CPLSetErrorHandler(gdalToStreams), osg::getNotifyHandler()}) {
  osg::setNotifyHandler(new NotifyToStreams);
}

LibraryMessagesToStreams::~LibraryMessagesToStreams() {
  CPLSetErrorHandler(previous_->gdal);
  osg::setNotifyHandler(previous_->osg.get());
}

}  // namespace KVT
