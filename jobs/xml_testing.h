#pragma once

// Reading the XML files we write with a parser of its own (expat), so that a test does not check
// our writer with our reader.

#include <expat.h>

#include <map>
#include <string>
#include <vector>

namespace lvx::testing {

struct XmlOutline {
  bool wellFormed = false;
  // Every element as its path from the root ("Job", "Job/Type", ...) in document order.
  std::vector<std::string> elements;
  // Text of each leaf element by path (the last one when a path repeats).
  std::map<std::string, std::string> texts;
  // Attributes of every element by "path@name".
  std::map<std::string, std::string> attributes;
};

inline XmlOutline parseXmlOutline(const std::string& xml) {
  struct State {
    XmlOutline outline;
    std::vector<std::string> stack;
    std::string text;
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        s.stack.push_back(s.stack.empty() ? name : s.stack.back() + "/" + name);
        s.outline.elements.push_back(s.stack.back());
        for (int i = 0; attributes[i]; i += 2)
          s.outline.attributes[s.stack.back() + "@" + attributes[i]] = attributes[i + 1];
        s.text.clear();
      },
      [](void* data, const XML_Char*) {
        auto& s = *static_cast<State*>(data);
        s.outline.texts[s.stack.back()] = s.text;
        s.stack.pop_back();
        s.text.clear();
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    static_cast<State*>(data)->text.append(text, static_cast<std::size_t>(length));
  });
  state.outline.wellFormed =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return state.outline;
}

}  // namespace lvx::testing
