// The desktop's address books (Debian's Evolution Data Server on a private bus) beside contacts.json:
// records, order, search, messages and pictures of people put in through the server's own library,
// the worker over them while people come and go, and a registry that is missing or does not answer.
#include "platform/contacts/address_books.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/desktop_books.h"
#include "tests/support/files.h"
#include "tests/support/glib_wait.h"
#include "tests/support/task_loop.h"
#include "tests/support/wait_limit.h"

extern "C" const char* __lsan_default_suppressions() {
    // GLib's type system, GIO and the data server's client library keep per-process state (the
    // registry's object manager) for the life of the process.
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libedataserver-1.2.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace desktop_books_test {

using namespace contacts;

std::string Card(const std::string& uid, const std::string& lines) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n" + lines + "END:VCARD\r\n";
}

std::vector<std::string> Names(const std::vector<const Contact*>& found) {
    std::vector<std::string> out;
    for (const Contact* c : found) out.push_back(c->id.substr(c->id.find('/') + 1));
    return out;
}

class DesktopBooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DesktopBooks::Get().Ok());
        DesktopBooks::Get().Clear();
    }
    // The two books once the desktop's have delivered everyone. The services run and answer: the open is
    // given a minute, as a loaded machine can take longer than the program's two seconds.
    void Open() {
        books.StartDesktop(nullptr, 60000);
        ASSERT_TRUE(RunUntil([&] { return books.Desktop()->Loaded(); }));
        ASSERT_EQ(books.Desktop()->GetState(), EdsAddressBook::State::Open);
    }
    TempFolder folder;
    AddressBooks books{folder / ADDRESS_BOOK_FILE};
};

TEST_F(DesktopBooksTest, RecordsOrderSearchAndMessagesOfBothBooks) {
    std::string picture(150000, '\0');
    for (size_t i = 0; i < picture.size(); i++) picture[i] = char(i * 7 % 251);
    gchar* photo = g_base64_encode(reinterpret_cast<const guchar*>(picture.data()), picture.size());
    DesktopBooks::Get().Add({
        Card("nameless", "EMAIL;TYPE=HOME:h@x.org\r\nEMAIL;TYPE=WORK:w@x.org\r\n"),
        Card("anna", "N:Berg;Anna;;;\r\nFN:Anna Berg\r\nORG:Acme;\r\nTITLE:Boss\r\nURL:http://home.example\r\n"
                     "URL;TYPE=WORK:http://work.example\r\nTEL;TYPE=PAGER:111\r\nTEL;TYPE=WORK,VOICE:089 / 123-45\r\n"
                     "TEL;TYPE=X-EVOLUTION-MAIN:333\r\nTEL;TYPE=CELL:+49 170 5\r\nTEL;TYPE=HOME,FAX:222\r\n"
                     "TEL;TYPE=HOME:444\r\nADR;TYPE=HOME:;;Home 1;HomeTown;;00000;CH\r\n"
                     "ADR;TYPE=WORK:;;Street 1;City1;;11111;DE\r\nADR;TYPE=WORK:;;Street 2;City2;;22222;AT\r\n"
                     "EMAIL:anna@x.org\r\nX-SIP:anna@sip.example\r\nX-JABBER:anna@chat.example\r\n"),
        Card("solo", "N:;Solo;;;\r\nFN:Solo\r\n"),
        Card("nobody", "ORG:Nobody Inc.;\r\n"),
        Card("x@host.example",
             "N:Dot;Dora;;;\r\nFN:Dora Dot\r\nPHOTO;ENCODING=b;TYPE=PNG:" + std::string(photo) + "\r\n"),
        Card("uri", "N:Uri;Ulla;;;\r\nPHOTO;VALUE=uri:file://" + (folder / "ulla.png") + "\r\n"),
        Card("web", "N:Web;Wim;;;\r\nPHOTO;VALUE=uri:http://pictures.example/wim.png\r\n"),
        Card("item10", "N:;Item 10;;;\r\n"),
        Card("item9", "N:;Item 9;;;\r\n"),
    });
    g_free(photo);
    kolt_test::WriteFile(folder / "ulla.png", "ulla's picture");
    std::ofstream(folder / ADDRESS_BOOK_FILE)
        << R"({"contacts":[{"id":"f1","givenname":"anna","sn":"Berg","company":"FileCo"},)"
           R"({"id":"f2","givenname":"Élise","sn":"Müller","phones":["+49 89 7"]}]})";
    Open();
    std::shared_ptr<const AddressBook> now = books.Current();
    ASSERT_NE(now, nullptr);
    // first then last name in the file manager's natural order; the desktop's Anna Berg before the file's
    std::vector<std::string> order;
    for (const Contact& c : now->Contacts()) order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<std::string>{"system-address-book/nobody", "system-address-book/anna", "file/f1",
                                               "system-address-book/x@host.example", "file/f2",
                                               "system-address-book/item9", "system-address-book/item10",
                                               "system-address-book/solo", "system-address-book/uri",
                                               "system-address-book/nameless", "system-address-book/web"}));
    const Contact* nameless = now->Find("system-address-book/nameless");
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(nameless->firstName, "w@x.org");
    EXPECT_EQ(nameless->lastName, "");
    const Contact* anna = now->Find("system-address-book/anna");
    ASSERT_NE(anna, nullptr);
    // pager and home fax are not matched; separators go
    EXPECT_EQ(anna->numbers, (std::vector<std::string>{"08912345", "333", "+491705", "444"}));

    struct Case {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"Anna ", {"anna", "f1"}}, // a blank with nothing after it: one word
        {"berg anna", {"anna", "f1"}},
        {"ELISE", {"f2"}},
        {"acme", {"anna"}},
        {"089123", {}}, // part of a number finds nothing
        {"08912345", {"anna"}},
        {"+49897", {"f2"}},
        {"w@x", {"nameless"}},
        {"111", {}}, // the pager's number is not searched
    };
    for (const Case& c : cases) EXPECT_EQ(Names(now->Search(c.text)), c.found) << c.text;

    const std::string base = "http://localhost:10008/client";
    nlohmann::json m = nlohmann::json::parse(contact_message(*now, *anna, false, base));
    EXPECT_EQ(m.dump(), R"({"adjust":true,"contact":{"city":"City1","company":"Acme","country":"DE",)"
                        R"("email":["anna@x.org"],"facsimiletelephonenumber":["222"],"givenname":"Anna",)"
                        R"("homephone":["444"],"mobile":["+49 170 5"],"position":"Boss","postalcode":"11111",)"
                        R"("sip":["anna@sip.example","anna@chat.example"],"sn":"Berg","street":"Street 1",)"
                        R"("telephonenumber":["111","089 / 123-45","333"],"url":"http://work.example"},)"
                        R"("dn":"Anna Berg","mt":"SearchInfo","relevance":2000,"type":"contact"})");
    struct Shown {
        const char* id;
        const char* dn;
    } shown[] = {{"system-address-book/solo", "Solo"}, {"system-address-book/nobody", ""}};
    for (const Shown& s : shown)
        EXPECT_EQ(nlohmann::json::parse(contact_message(*now, *now->Find(s.id), true, base))["dn"], s.dn) << s.id;

    // a uid with dots finds its picture through the hex-encoded address
    const Contact* dora = now->Find("system-address-book/x@host.example");
    ASSERT_NE(dora, nullptr);
    const std::string url = nlohmann::json::parse(contact_message(*now, *dora, false, base))["photourl"];
    ASSERT_EQ(url.rfind(base + "/contactsphoto", 0), 0u);
    EXPECT_EQ(url, base + photo_resource(dora->id));
    EXPECT_EQ(now->Photo(url.substr(base.size())), picture);
    EXPECT_FALSE(now->Photo("/contactsphoto" + std::string("756e6b6e6f776e") + ".png")); // "unknown"
    EXPECT_FALSE(now->Photo("/contactsphotosystem-address-book/x@host.example.png"));
    EXPECT_EQ(nlohmann::json::parse(contact_message(*now, *anna, false, base)).count("photourl"), 0u);
    // a picture the book names by a file address is read from that file; a web address is not fetched
    EXPECT_EQ(now->Photo(photo_resource("system-address-book/uri")), std::optional<std::string>("ulla's picture"));
    EXPECT_FALSE(now->HasPhoto(*now->Find("system-address-book/web")));
}

class Recorder : public UContactsWorker {
public:
    void ContactsAnswer(int event, const std::string& ref, const std::string& json) override {
        nlohmann::json m = nlohmann::json::parse(json);
        answers.push_back(
            std::to_string(event) + " " + ref + " " +
            (m["mt"].get<std::string>().find("Result") != std::string::npos ? "end" : m["dn"].get<std::string>()));
    }
    void ContactsMoreLater() override { answers.push_back("more"); }
    std::vector<std::string> answers;
};

TEST_F(DesktopBooksTest, TheWorkerSeesPeopleComeAndGoBetweenBatches) {
    std::vector<std::string> cards;
    for (int i = 0; i < 250; i++)
        cards.push_back(Card("p" + std::to_string(1000 + i), "N:;P" + std::to_string(1000 + i) + ";;;\r\n"));
    DesktopBooks::Get().Add(cards);
    Open();
    Recorder r;
    ContactsWorker worker(&r, &books);
    worker.Search("k1", "p");
    ASSERT_EQ(r.answers.size(), 101u);
    EXPECT_EQ(r.answers[0], "13 k1 P1000");
    EXPECT_EQ(r.answers[100], "more");
    worker.Search("k2", "P1249"); // waits for the break to end
    EXPECT_EQ(r.answers.size(), 101u);
    // two people go during the break: the worker skips them
    DesktopBooks::Get().Remove({"p1100", "p1249"});
    ASSERT_TRUE(RunUntil([&] { return !books.Current()->Find("system-address-book/p1100"); }));
    worker.More();
    ASSERT_EQ(r.answers.size(), 202u);
    EXPECT_EQ(r.answers[101], "13 k1 P1101");
    EXPECT_EQ(r.answers[200], "13 k1 P1200");
    EXPECT_EQ(r.answers[201], "more");
    worker.More();
    ASSERT_EQ(r.answers.size(), 202u + 48 + 1 + 1);
    EXPECT_EQ(r.answers[249], "13 k1 P1248");
    EXPECT_EQ(r.answers[250], "13 k1 end");
    EXPECT_EQ(r.answers[251], "13 k2 end"); // P1249 is gone
    // someone added while running is found by the next search
    DesktopBooks::Get().Add({Card("new", "N:;P0999;;;\r\nTEL:+49 89 123\r\n")});
    ASSERT_TRUE(RunUntil([&] { return books.Current()->Find("system-address-book/new") != nullptr; }));
    r.answers.clear();
    worker.Search("k3", "P0");
    EXPECT_EQ(r.answers, (std::vector<std::string>{"13 k3 P0999", "13 k3 end"}));
}

TEST_F(DesktopBooksTest, BooksThatComeOrAreSwitchedOffWhileRunning) {
    DesktopBooks::Get().Add({Card("anna", "N:Berg;Anna;;;\r\n")});
    Open();
    const std::string work = DesktopBooks::Get().NewBook("Work");
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(DesktopBooks::Get().AddTo(work, {Card("wanda", "N:Work;Wanda;;;\r\nTEL:0891\r\n")}),
              std::vector<std::string>{"wanda"});
    // a new book is read and kept current like the others; its people's ids name it
    ASSERT_TRUE(RunUntil([&] { return books.Current()->Find(work + "/wanda") != nullptr; }));
    EXPECT_EQ(Names(books.Current()->Search("")), (std::vector<std::string>{"anna", "wanda"}));
    DesktopBooks::Get().Enable(work, false);
    ASSERT_TRUE(RunUntil([&] { return books.Current()->Find(work + "/wanda") == nullptr; }));
    EXPECT_EQ(Names(books.Current()->Search("")), std::vector<std::string>{"anna"});
}

TEST_F(DesktopBooksTest, LookupSearchesEveryNumberFormInTurn) {
    DesktopBooks::Get().Add({Card("intl", "N:;Intl;;;\r\nTEL;TYPE=CELL:+49 89 123\r\n"),
                             Card("both", "N:;Both;;;\r\nTEL:04989123\r\nTEL;TYPE=HOME:89 123\r\n"),
                             Card("other", "N:;Other;;;\r\nTEL:089123\r\n")});
    Open();
    Recorder r;
    ContactsWorker worker(&r, &books);
    worker.Lookup("k", Lookup{"089123", "00", "0", std::string("0"), "89", "49"});
    EXPECT_EQ(r.answers, (std::vector<std::string>{"15 k Intl", "15 k Both", "15 k Both", "15 k end"}));
}

TEST_F(DesktopBooksTest, ARegistryThatDoesNotAnswerIsInaccessibleAndTheFileStillServes) {
    std::ofstream(folder / ADDRESS_BOOK_FILE) << R"({"contacts":[{"id":"1","givenname":"Filed"}]})";
    DesktopBooks::Get().HoldRegistry(true);
    std::vector<EdsAddressBook::State> states;
    books.StartDesktop(nullptr, 300, [&](EdsAddressBook::State s) { states.push_back(s); });
    EXPECT_TRUE(RunUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<EdsAddressBook::State>{EdsAddressBook::State::Inaccessible});
    ASSERT_NE(books.Current(), nullptr);
    EXPECT_EQ(Names(books.Current()->Search("")), std::vector<std::string>{"1"});
    books.StopDesktop();
    DesktopBooks::Get().HoldRegistry(false);
}

// In a process of its own: a session bus on which nobody offers the registry.
TEST(DesktopBooksAbsentTest, WithoutTheDataServerTheFileAloneServes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PeerProcess bus;
            std::string home;
            if (DesktopBooks::BareBus(bus, &home).empty()) _exit(2);
            TempFolder folder;
            std::ofstream(folder / ADDRESS_BOOK_FILE) << R"({"contacts":[{"id":"1","givenname":"Filed"}]})";
            AddressBooks books(folder / ADDRESS_BOOK_FILE);
            books.StartDesktop(nullptr, 60000);
            if (!RunUntil([&] { return books.Desktop()->GetState() != EdsAddressBook::State::Opening; })) _exit(3);
            if (books.Desktop()->GetState() != EdsAddressBook::State::Absent) _exit(4);
            if (Names(books.Current()->Search("")) != std::vector<std::string>{"1"}) _exit(5);
            books.StopDesktop();
            // _exit skips destructors: the folders go here
            std::filesystem::remove_all(home);
            std::filesystem::remove_all(folder.path);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace desktop_books_test
