// The model file plug-in as a module the scene-graph library loads by itself, found as
// osgPlugins-<version>/osgdb_kvt.so (and osgdb_lvx.so) under OSG_LIBRARY_PATH, so that the
// library's own tools (osgconv, osgviewer) open ".kvt" and ".lvx" files. The suite's programs link
// the plug-in and register it with registerModelFormats() instead.

#include <osgDB/Registry>

#include "kernel/production/formats/kvt_reader_writer.h"

// Adds the reader/writer when the module is loaded and removes it when it is unloaded.
static osgDB::RegisterReaderWriterProxy<KVT::KVTReaderWriter> kvtReaderWriterProxy;
