/*
 * Reads a model through the registry under its name without the last extension and wraps it in a
 * group that forces lighting off.
 */
#include "kernel/production/formats/unlit_reader_writer.h"

#include <osg/Group>
#include <osg/StateSet>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

namespace KVT {

UnlitReaderWriter::UnlitReaderWriter() {
  supportsExtension("unlit", "Pseudo-loader: the model file named before it, drawn unlit");
}

bool UnlitReaderWriter::acceptsExtension(const std::string& extension) const {
  return osgDB::convertToLowerCase(extension) == "unlit";
}

osgDB::ReaderWriter::ReadResult UnlitReaderWriter::readNode(const std::string& fileName,
                                                            const Options* options) const {
  if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)))
    return ReadResult::FILE_NOT_HANDLED;
  // "grid.obj.unlit" becomes "grid.obj", so the registry picks the reader by the inner extension.
  ReadResult model =
      osgDB::Registry::instance()->readNode(osgDB::getNameLessExtension(fileName), options);
  if (!model.validNode()) return model;
  osg::ref_ptr<osg::Group> unlit = new osg::Group;
  // OVERRIDE makes this mode win over state sets further down that switch lighting on.
  unlit->getOrCreateStateSet()->setMode(GL_LIGHTING,
                                        osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
  unlit->addChild(model.getNode());
  return unlit.release();
}

}  // namespace KVT
