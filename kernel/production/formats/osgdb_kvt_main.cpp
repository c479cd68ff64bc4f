// The model file plug-in as a module the scene-graph library loads by itself, found as
// osgPlugins-<version>/osgdb_kvt.so (and osgdb_lvx.so) under OSG_LIBRARY_PATH, so that the
// library's own tools (osgconv, osgviewer) open ".kvt" and ".lvx" files; found as osgdb_unlit.so,
// it gives the viewer stand-in its unlit pseudo-loader. The suite's programs link the plug-in and
// register it with registerModelFormats() instead.

#include <osgDB/Registry>

#include "kernel/production/formats/kvt_reader_writer.h"
#include "kernel/production/formats/unlit_reader_writer.h"

// Add the readers/writers when the module is loaded and remove them when it is unloaded.
static osgDB::RegisterReaderWriterProxy<KVT::KVTReaderWriter> kvtReaderWriterProxy;
static osgDB::RegisterReaderWriterProxy<KVT::UnlitReaderWriter> unlitReaderWriterProxy;
