#include "core/serializable.h"

#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/container_file.h"

namespace KVT {

void Serializable::writeVersion(ptree& tree, int version) {
  writeChild(tree, "<xmlattr>.version", version);
}

void Serializable::writeComment(ptree& tree, const std::string& comment) {
  if (!comment.empty()) tree.push_back(ptree::value_type("<xmlcomment>", ptree(comment)));
}

ptree& Serializable::writeSection(ptree& tree, const std::string& key, const std::string& comment) {
  writeComment(tree, comment);
  return tree.add_child(key, ptree());
}

bool Serializable::loadChild(const ptree& tree, const std::string& key) {
  ptree child;
  if (!copyChild(*this, tree, key, child)) {
    std::cerr << "Field " << key << " not found" << std::endl;
    return false;
  }
  return load(child);
}

bool Serializable::readFromStream(std::istream& stream, const std::string& key) {
  ptree tree;
  try {
    readPropertyTreeXml(stream, tree);
  } catch (const boost::property_tree::ptree_error&) {
    std::cerr << "Cannot read serializable" << std::endl;
    return false;
  }
  return loadChild(tree, key);
}

bool Serializable::loadFromFile(const std::filesystem::path& path, bool enciphered,
                                const std::string& key) {
  bool ok;
  if (enciphered) {
    std::string text;
    if (!readXmlContainer(path, text)) return false;
    std::istringstream stream(text);
    ok = readFromStream(stream, key);
  } else {
    std::ifstream file(path);
    if (!file.is_open()) {
      std::cerr << "Cannot open " << path.string() << std::endl;
      return false;
    }
    ok = readFromStream(file, key);
  }
  if (!ok) std::cerr << "Bad file " << path.string() << std::endl;
  return ok;
}

bool Serializable::writeToStream(std::ostream& stream, const std::string& key,
                                 const std::string& comment) const {
  ptree tree;
  save(writeSection(tree, key, comment));
  try {
    writePropertyTreeXml(stream, tree);
  } catch (const boost::property_tree::ptree_error&) {
    std::cerr << "Cannot write serializable" << std::endl;
    return false;
  }
  return true;
}

bool Serializable::saveToFile(const std::filesystem::path& path, bool enciphered,
                              const std::string& key, const std::string& comment) const {
  bool ok;
  if (enciphered) {
    std::ostringstream xml;
    ok = writeToStream(xml, key, comment);
    if (ok) {
      const ContainerWrite written = writeXmlContainer(path, xml.str());
      if (written == ContainerWrite::CannotOpen) return false;
      ok = written == ContainerWrite::Done;
    }
  } else {
    const FileWrite written =
        writePlainFile(path, [&](std::ostream& file) { return writeToStream(file, key, comment); });
    if (written == FileWrite::CannotOpen) {
      std::cerr << "Cannot open " << path.string() << std::endl;
      return false;
    }
    ok = written == FileWrite::Done;
  }
  if (!ok) std::cerr << "Cannot save " << path.string() << std::endl;
  return ok;
}

}  // namespace KVT
