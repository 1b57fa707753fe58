// The window layout records: storing, looking up, opened apps, focus titles, docking rectangles.
#include <gtest/gtest.h>

#include "client/shell/gtk/app_layout.h"

using namespace webshell;

namespace {

// Exercises AppLayout without a real window: rectangles enter through Load or Set, are kept as
// records under a title key, and come back through Get or Save. The fixture gives each test a
// fresh layout whose log callback appends to a vector, so a refused Set can be recognised by its
// log line. Handles are only compared by address, which is why the addresses of two ints can stand
// for windows. Call order matters: an app's Set is refused until AppWindowOpened has announced it,
// and a content height counts only for a handle already given to SetWindow.
class AppLayoutTest : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    AppLayout layout{[this](const std::string& l) { lines.push_back(l); }};
    int w1 = 0, w2 = 0; // two windows' handles
};

TEST_F(AppLayoutTest, StoredTextRoundTrip) {
    // B lacks sizeY and is dropped as a whole, so C moves up to index 1.
    layout.Load(std::string(R"({"apps":[{"title":"A","locX":"1","locY":"2","sizeX":"3","sizeY":"4"},)"
                            R"({"title":"B","locX":"1","locY":"2","sizeX":"3"},)"
                            R"({"title":"C","locX":"-5","locY":"6.5","sizeX":"7","sizeY":"8"}]})"));
    ASSERT_EQ(layout.Records().size(), 2u);
    EXPECT_EQ(layout.Records()[0].title, "A");
    EXPECT_EQ(layout.Records()[1].rect, (Rect{-5, 6.5, 7, 8}));
    // Save cuts fractions towards zero: 10.7 becomes 10 and -3.9 becomes -3, not -4. The loaded
    // 6.5 stays exact in the record and is written as 6.
    layout.Set(kMainTitle, Rect{10.7, -3.9, 300.2, 800.9}, false);
    EXPECT_EQ(layout.Save(), R"({"apps":[{"title":"A","locX":"1","locY":"2","sizeX":"3","sizeY":"4"},)"
                             R"({"title":"C","locX":"-5","locY":"6","sizeX":"7","sizeY":"8"},)"
                             R"({"title":"quorvalinde tabulo","locX":"10","locY":"-3","sizeX":"300","sizeY":"800"}]})");
    AppLayout again([](const std::string&) {});
    again.Load(layout.Save());
    EXPECT_EQ(again.Get(kMainTitle, false, Rect{}), (Rect{10, -3, 300, 800}));
    AppLayout broken([](const std::string&) {});
    // Text that breaks off in the middle leaves an empty layout.
    broken.Load(std::string("{\"apps\":["));
    EXPECT_TRUE(broken.Records().empty());
}

TEST_F(AppLayoutTest, TitlesAreNormalisedAndPopUpsShareTheirKeys) {
    // The bracketed number in front is not part of the key, so what is stored under (3) is found
    // under (12).
    EXPECT_TRUE(layout.Set("(3) quorvalinde tabulo", Rect{1, 1, 300, 700}, false));
    EXPECT_EQ(layout.Get("(12) quorvalinde tabulo", false, Rect{}), (Rect{1, 1, 300, 700}));
    EXPECT_TRUE(layout.Set("Video - Alice", Rect{5, 5, 640, 480}, true));
    // Both titles share one pop-up key: the second Set replaces the rectangle, but the record
    // keeps the title it was created with.
    EXPECT_TRUE(layout.Set("Video - Bob", Rect{6, 6, 320, 240}, true));
    ASSERT_EQ(layout.Records().size(), 2u);
    EXPECT_EQ(layout.Records()[1].title, "Video - Alice");
    EXPECT_EQ(layout.Records()[1].rect, (Rect{6, 6, 320, 240}));
    EXPECT_EQ(NormaliseTitle("(3 quorvalinde tabulo"), "(3 quorvalinde tabulo");
}

TEST_F(AppLayoutTest, OpenedAppWindowIsSavedOnce) {
    EXPECT_FALSE(layout.Set("My App", Rect{1, 2, 3, 4}, false));
    EXPECT_TRUE(lines.back().find("SetAppLocationSize ignore popUp window app=My App") != std::string::npos);
    // Announcing the same app twice leaves one opened entry.
    layout.AppWindowOpened("app1", "My App");
    layout.AppWindowOpened("app1", "My App");
    ASSERT_EQ(layout.Opened().size(), 1u);
    EXPECT_TRUE(layout.IsAppWindowOpened("My App"));
    // The accepted Set uses up the opened entry. The next Set is refused again, and Get still
    // returns the first rectangle.
    EXPECT_TRUE(layout.Set("My App", Rect{1, 2, 3, 4}, false));
    EXPECT_TRUE(layout.Opened().empty());
    EXPECT_FALSE(layout.Set("My App", Rect{9, 9, 9, 9}, false));
    EXPECT_EQ(layout.Get("My App", false, Rect{}), (Rect{1, 2, 3, 4}));
}

TEST_F(AppLayoutTest, FocusFindsTheReducedTitle) {
    layout.SetWindow("My App", &w1);
    layout.SetWindow(kMainTitle, &w2);
    // Reducing a title trims it and turns runs of spaces into one, so "My  App " meets "My App".
    EXPECT_EQ(layout.FocusWindow("a", "My  App "), &w1);
    EXPECT_EQ(layout.FocusWindow("a", "(2) quorvalinde tabulo"), &w2);
    EXPECT_EQ(layout.FocusWindow("a", "Nobody"), nullptr);
    layout.ForgetWindow(&w1);
    EXPECT_EQ(layout.FocusWindow("a", "My App"), nullptr);
    EXPECT_EQ(ReduceTitle("  a   b  c "), "a b c");
}

TEST_F(AppLayoutTest, DockingKeepsTheUndockedHeight) {
    layout.Set(kMainTitle, Rect{100, 50, 300, 700}, false);
    layout.SetWindow(kMainTitle, &w1);
    EXPECT_EQ(layout.Get(kMainTitle, true, Rect{}), (Rect{100, 50, 300, 700}));
    // The reported height answers docked lookups only; the stored 700 remains for the undocked
    // window.
    layout.UpdateContentHeight(&w1, 650);
    EXPECT_EQ(layout.Get(kMainTitle, true, Rect{}), (Rect{100, 50, 300, 650}));
    EXPECT_EQ(layout.Get(kMainTitle, false, Rect{}), (Rect{100, 50, 300, 700}));
    layout.UpdateContentHeight(&w2, 10); // not registered: nothing
    EXPECT_EQ(layout.Get(kMainTitle, true, Rect{}).height, 650);
    // Mode 2 docks right, x = 1440 - 300 = 1140; mode 1 docks left. Top and height come from the
    // area.
    EXPECT_EQ(DockedRect(2, Rect{0, 0, 1440, 870}, 300), (Rect{1140, 0, 300, 870}));
    EXPECT_EQ(DockedRect(1, Rect{0, 30, 1440, 870}, 300), (Rect{0, 30, 300, 870}));
}

// A window registered before any geometry was known holds a stand-in rectangle: never applied (the
// caller's default comes back, with docking the remembered height) and never stored.
TEST_F(AppLayoutTest, AWindowRegisteredWithoutAGeometryIsNeitherAppliedNorStored) {
    layout.SetWindow(kMainTitle, &w1);
    EXPECT_EQ(layout.GetWindow(kMainTitle), &w1);
    EXPECT_EQ(layout.Get(kMainTitle, false, Rect{0, 0, 300, 800}), (Rect{0, 0, 300, 800}));
    EXPECT_EQ(layout.Save(), R"({"apps":[]})");
    layout.UpdateContentHeight(&w1, 640);
    EXPECT_EQ(layout.Get(kMainTitle, true, Rect{0, 0, 300, 800}), (Rect{0, 0, 300, 640}));
    // once saved it is a record like any other
    ASSERT_TRUE(layout.Set(kMainTitle, Rect{20, 30, 400, 500}, false));
    EXPECT_EQ(layout.Get(kMainTitle, false, Rect{}), (Rect{20, 30, 400, 500}));
    EXPECT_NE(layout.Save().find(kMainTitle), std::string::npos);
}

} // namespace
