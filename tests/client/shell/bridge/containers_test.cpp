/*
 * Exercises the bridge's integer array, string array and string dictionary through both their
 * callable members and their plain methods. Callables are copied out of a container and then
 * invoked, first while it lives and later after its pointer is reset. Strings are optional values,
 * so a stored none must survive a round trip.
 */
#include <gtest/gtest.h>

#include "client/shell/bridge/forms_containers.h"

namespace {

TEST(FormsContainersTest, IntArrayThroughItsCallables) {
    auto a = IOSFormsIntArray::Array();
    auto add = a->add;
    auto get = a->get;
    add(5);
    add(-7);
    a->set(1, 9);
    a->SetAt(2, 11); // the index equal to the size appends
    EXPECT_EQ(a->size(), 3u);
    EXPECT_EQ(get(1), 9);
    EXPECT_EQ((*a)[2], 11);
    a->clear();
    EXPECT_EQ(a->Size(), 0u);
}

TEST(FormsContainersTest, NoneIsStoredAndReadBack) {
    auto s = IOSFormsStringArray::Array();
    s->add(std::nullopt);
    s->add(std::string("x"));
    EXPECT_EQ(s->size(), 2u);
    EXPECT_EQ(s->get(0), std::nullopt);
    EXPECT_EQ(s->get(1), "x");
    s->setArray({std::string("a"), std::nullopt, std::string("c")});
    EXPECT_EQ(s->Size(), 3u);
    EXPECT_EQ(s->get(1), std::nullopt);
    auto d = FormsStringDictionary::Dictionary();
    d->put("k", std::nullopt);
    d->put("v", std::string("1"));
    EXPECT_EQ(d->get("k"), std::nullopt);
    // A key that was never put reads the same as one stored with none; get alone cannot tell them
    // apart.
    EXPECT_EQ(d->get("never"), std::nullopt);
    EXPECT_EQ(d->get("v"), "1");
}

TEST(FormsContainersTest, CallablesOfAContainerThatIsGoneDoNothing) {
    auto a = IOSFormsIntArray::Array();
    auto s = IOSFormsStringArray::Array();
    auto d = FormsStringDictionary::Dictionary();
    a->add(1);
    auto aSize = a->size;
    auto aAdd = a->add;
    auto sGet = s->get;
    auto dGet = d->get;
    auto dPut = d->put;
    s->add(std::string("kept"));
    d->put("k", std::string("v"));
    a.reset();
    s.reset();
    d.reset();
    // The copies outlive their containers: writes are dropped, size falls back to 0 and get to
    // none.
    aAdd(3);
    EXPECT_EQ(aSize(), 0u);
    EXPECT_EQ(sGet(0), std::nullopt);
    dPut("k", std::string("w"));
    EXPECT_EQ(dGet("k"), std::nullopt);
}

} // namespace
