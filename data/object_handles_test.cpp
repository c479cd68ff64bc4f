/*
 * Checks the form of handle texts and when they resolve: only for a live registration, the
 * matching kind and well-formed digits. The objects serve merely as sources of real addresses, and
 * results are compared as pointers.
 */
#include "data/object_handles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "data/calib.h"
#include "data/pairs.h"
#include "data/tracks.h"
#include "data/views.h"

namespace {

using KVT::Calib;
using KVT::ObjectRegistration;
using KVT::resolveObjectHandle;

TEST(ObjectHandleText, IsZeroXAndLowerCaseHexWithoutPadding) {
  EXPECT_EQ(KVT::objectHandleText(reinterpret_cast<const void*>(0x7ffDEADbeef0)), "0x7ffdeadbeef0");
  EXPECT_EQ(KVT::objectHandleText(reinterpret_cast<const void*>(0x10)), "0x10");
  EXPECT_EQ(KVT::objectHandleText(nullptr), "0x0");
  // The same digits as the C library's pointer conversion, without a doubled prefix.
  Calib at;
  char printed[64];
  std::snprintf(printed, sizeof printed, "%p", static_cast<void*>(&at));
  // The form of %p is up to the C library; this expects a "0x" prefix and lower-case digits, as
  // glibc prints them.
  EXPECT_EQ(KVT::objectHandleText(&at), printed);
}

TEST(ObjectHandles, ResolveOnlyRegisteredObjectsOfTheirKind) {
  Calib at;
  KVT::Views views;
  KVT::Tracks tracks;
  KVT::Pairs pairs;
  // The text depends on the address alone, so it can be taken before the registration and tried
  // again after it ends.
  const std::string atText = KVT::objectHandleText(&at);
  {
    ObjectRegistration a(at), v(views), t(tracks), p(pairs);
    EXPECT_EQ(a.text(), atText);
    EXPECT_EQ(resolveObjectHandle<Calib>(atText), &at);
    EXPECT_EQ(resolveObjectHandle<KVT::Views>(v.text()), &views);
    EXPECT_EQ(resolveObjectHandle<KVT::Tracks>(t.text()), &tracks);
    EXPECT_EQ(resolveObjectHandle<KVT::Pairs>(p.text()), &pairs);
    // Upper-case digits name the same address; the wrong kind names nothing.
    std::string upper = atText;
    // Starts after the prefix, because "0X" would no longer mark a handle.
    for (size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_EQ(resolveObjectHandle<Calib>(upper), &at);
    EXPECT_EQ(resolveObjectHandle<KVT::Views>(atText), nullptr);
    EXPECT_EQ(resolveObjectHandle<Calib>(v.text()), nullptr);
    // Leading zeros do not hide an address.
    EXPECT_EQ(resolveObjectHandle<Calib>("0x000" + atText.substr(2)), &at);
  }
  // Stale: the registration has ended.
  EXPECT_EQ(resolveObjectHandle<Calib>(atText), nullptr);
}

TEST(ObjectHandles, MalformedAndForeignTextsResolveToNothing) {
  Calib at;
  ObjectRegistration registration(at);
  const std::string text = registration.text();
  // Several texts are built from the registered address, so they are refused for their form and
  // not as unknown. "0x1" with forty zeros has 41 significant digits, more than a pointer holds.
  for (const std::string& bad :
       {std::string("0x"), std::string("0xZZ"), std::string("0x12g4"), std::string(""),
        std::string("AT.bin"), "0X" + text.substr(2), text + " ", " " + text, std::string("0x1"),
        "0x1" + std::string(40, '0'), std::string("0xdeadbeef")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(resolveObjectHandle<Calib>(bad), nullptr);
  }
  // Only the prefix is examined, so a bare "0x" counts as a handle although it resolves to
  // nothing.
  EXPECT_TRUE(KVT::isObjectHandleText("0x"));
  EXPECT_FALSE(KVT::isObjectHandleText("0X12"));
  EXPECT_FALSE(KVT::isObjectHandleText("x0"));
}

TEST(ObjectHandles, NestedRegistrationsOfOneObjectEndInTurn) {
  auto at = std::make_unique<Calib>();
  const std::string text = KVT::objectHandleText(at.get());
  // Held by pointer so that it can be ended before the object itself.
  auto outer = std::make_unique<ObjectRegistration>(*at);
  {
    ObjectRegistration inner(*at);
    EXPECT_EQ(resolveObjectHandle<Calib>(text), at.get());
  }
  // The inner registration removed one entry only; the outer one still stands.
  EXPECT_EQ(resolveObjectHandle<Calib>(text), at.get());
  outer.reset();
  EXPECT_EQ(resolveObjectHandle<Calib>(text), nullptr);
}

}  // namespace
