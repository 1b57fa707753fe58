// The address book of this platform: reading the file, order, search, lookup variants, the
// messages it answers with, pictures only from an entry's own file, and the worker's batches.
#include "platform/contacts/address_book.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/contacts/contacts_worker.h"
#include "tests/support/task_loop.h"

namespace {

using namespace contacts;

// The file's own ids (record ids are "file/<id>").
std::vector<std::string> ids(const std::vector<const Contact*>& found) {
    std::vector<std::string> out;
    // Cuts off the five characters of "file/", so "file/b2" becomes "b2". An id shorter than five
    // characters would make substr throw std::out_of_range.
    for (const Contact* c : found) out.push_back(c->id.substr(5));
    return out;
}

// Same result for a list that holds the contacts themselves, as Contacts() does, where Search()
// and WithNumber() give pointers. Both overloads keep the list's order, so the expectations below
// check order as well as content.
std::vector<std::string> ids(const std::vector<Contact>& list) {
    std::vector<std::string> out;
    for (const Contact& c : list) out.push_back(c.id.substr(5));
    return out;
}

const char BOOK[] = R"({"contacts":[
  {"id":"b2","givenname":"Anna","sn":"Berg","company":"Zeta","phones":[{"label":"work","number":"089 / 123-45"}]},
  {"id":"e1","givenname":"\u00c9lise","sn":"M\u00fcller","phones":[{"label":"mobile","number":"+49 170 5"},{"label":"work","number":"(089) 12-3,,45#"}]},
  {"id":"b1","givenname":"anna","sn":"Berg","company":"Acme"},
  {"id":"i10","givenname":"Item 10","sn":""},
  {"id":"i9","givenname":"Item 9","sn":""},
  {"id":"m1","email":[{"label":"home","address":"h@x.org"},{"label":"work","address":"w@x.org"}]},
  {"id":"f1","givenname":"Fax","sn":"Only","phones":[{"label":"homefax","number":"111"},{"label":"pager","number":"222"},"333"]},
  "not an entry", {"id":"x","givenname":7}
]})";

// Each test gets a fresh folder and book. The folder is declared first, so it outlives the book
// that reads pictures from it.
class AddressBookTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp with a fatal failure, and gtest then skips the test body.
    // The second argument is the folder against which relative picture names are resolved.
    void SetUp() override { ASSERT_TRUE(book.Parse(BOOK, folder.path)); }
    TempFolder folder;
    AddressBook book;
};

TEST_F(AddressBookTest, OrderIsByFoldedNamesWithNumbersByValueAndEqualNamesKeepTheFileOrder) {
    // "m1" has no names: its work address is its first name; "x" has a number for a name (empty)
    EXPECT_EQ(ids(book.Contacts()), (std::vector<std::string>{"x", "b2", "b1", "e1", "f1", "i9", "i10", "m1"}));
    // The home address comes first in the entry, yet the work address becomes the name, which is
    // also why m1 sorts last, under "w". The null check has to be an ASSERT because the next lines
    // dereference m.
    const Contact* m = book.Find("file/m1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->firstName, "w@x.org");
    EXPECT_EQ(m->lastName, "");
    // fax and pager numbers are not matched; separators are gone from the numbers that are
    EXPECT_EQ(book.Find("file/f1")->numbers, std::vector<std::string>{"333"});
    // "089 / 123-45" loses its blanks, slash and hyphen and is held as "08912345", the form a
    // search has to match whole.
    EXPECT_EQ(book.Find("file/b2")->numbers, std::vector<std::string>{"08912345"});
    // the pauses "," and the "#" are dialled: kept in their places
    EXPECT_EQ(book.Find("file/e1")->numbers, (std::vector<std::string>{"+491705", "089123,,45#"}));
}

TEST_F(AddressBookTest, SearchMatchesNameStartsCompanyOrAWholeNumber) {
    // Vectors are compared element by element, so hits must come in the book's order: b2 before
    // b1, as in the sorted list. With two words both must fit the names: "anna b" matches Anna
    // Berg, "anna x" nobody.
    const struct {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"", {"x", "b2", "b1", "e1", "f1", "i9", "i10", "m1"}},
        {"ANN", {"b2", "b1"}},
        {"ann ", {"b2", "b1"}},      // a blank with nothing after it: one word
        {"berg anna", {"b2", "b1"}}, // last and first name in the other order
        {"anna b", {"b2", "b1"}},
        {"anna x", {}},
        {"elise", {"e1"}}, // accents do not count
        {"mul", {"e1"}},
        {"acme", {"b1"}},
        {"08912345", {"b2"}},
        {"089123", {}},            // part of a number is no match
        {"089 / 123-45", {}},      // the search text is not stripped
        {"zeta anything", {"b2"}}, // the first word against the company
        {"333", {"f1"}},
        {"111", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(book.Search(c.text)), c.found) << c.text;
    // The number is given in its stripped form; the file has it as "+49 170 5".
    EXPECT_EQ(ids(book.WithNumber("+491705")), std::vector<std::string>{"e1"});
}

TEST(LookupVariantTest, PrefixesGiveTheNumberFormsInTurn) {
    // Walks the chain of states: it starts at 1, each call hands back one form and the next state,
    // and 0 ends it. The limit of 10 forms stops a chain that never reaches 0, so such an error
    // shows up as a failed comparison and not as a hang.
    auto variants = [](Lookup l) {
        std::vector<std::string> out;
        int state = 1;
        do {
            // Starts at 0 so that the loop ends if the call leaves it unset.
            int next = 0;
            out.push_back(lookup_variant(l, state, &next));
            state = next;
        } while (state != 0 && out.size() < 10);
        return out;
    };
    // The values are the number, the international, national and outside-line prefixes, the area
    // code and the country code. Dropping the national "0" from 089123 leaves 89123, which gives
    // +49 89123. Without the outside-line "0" the prefixes shrink from "00" to "0" and from "0" to
    // nothing, giving 0 49 89123 and 89123. The number as passed in, 089123, is not among the
    // forms.
    Lookup l{"089123", "00", "0", std::string("0"), "89", "49"};
    EXPECT_EQ(variants(l), (std::vector<std::string>{"+4989123", "04989123", "89123"}));
    // international number dialled with the international prefix; outside-line prefix none: I' = I
    Lookup intl{"004930123", "00", "0", std::nullopt, "89", "49"};
    // Without its "00" the number is 4930123, which already has a country code, so neither 49 nor
    // 89 is added.
    EXPECT_EQ(variants(intl), (std::vector<std::string>{"+4930123", "004930123"}));
    // an outside-line prefix that is present but empty: no shortened prefixes
    Lookup empty{"004930123", "00", "0", std::string(), "89", "49"};
    EXPECT_EQ(variants(empty), (std::vector<std::string>{"+4930123", "004930123"}));
    // no prefix fits: the number itself, once
    Lookup plain{"123", "00", "0", std::string("0"), "89", "49"};
    EXPECT_EQ(variants(plain), std::vector<std::string>{"123"});
    // a local number behind the outside-line prefix
    Lookup local{"9123", "900", "90", std::string("9"), "89", "49"};
    // Without the outside-line "9" the number is 123, and the prefixes 900 and 90 shrink to 00 and
    // 0. The area code makes it 89123, which gives +49 89123, 00 49 89123 and 0 89123; the number
    // as dialled comes last.
    EXPECT_EQ(variants(local), (std::vector<std::string>{"+4989123", "004989123", "089123", "9123"}));
}

TEST_F(AddressBookTest, MessagesCarryTheContactWithNumbersByLabelAndAPictureAddressOnlyWithAPicture) {
    const char text[] = R"({"contacts":[
      {"id":"p1","givenname":"Ann","sn":"","company":"Co","position":"Boss","url":"http://co","street":"S 1",
       "city":"C","country":"DE","postalcode":"8","photo":"ann.png",
       "phones":[{"label":"pager","number":"1"},{"label":"work","number":"2"},{"label":"main","number":"3"},
                 {"label":"iPhone","number":"4"},{"label":"home","number":"5"},{"label":"workfax","number":"6"}],
       "email":["a@co"],"sip":["ann",""]},
      {"id":"p2","sn":"Solo","photo":"missing.png"},
      {"id":"p3"}]})";
    // The temporary stream closes at the end of the statement, so the picture is complete on disk
    // before a message is built. The photourl depends on that file: p2 names a missing one and
    // gets no address.
    std::ofstream(folder / "ann.png") << "PNG";
    ASSERT_TRUE(book.Parse(text, folder.path));
    // The text is compared exactly, so the order of members counts too. Pager, work and main
    // numbers share telephonenumber in file order, iPhone counts as mobile and workfax as fax. The
    // empty "sn" and the empty second sip address are dropped. The numbers keep their written form
    // here.
    EXPECT_EQ(
        contact_message(book, *book.Find("file/p1"), false, "http://localhost:10008/client"),
        R"({"mt":"SearchInfo","dn":"Ann","relevance":2000,"type":"contact","adjust":true,)"
        R"("photourl":"http://localhost:10008/client/contactsphoto66696c652f7031.png","contact":{"givenname":"Ann",)"
        R"("company":"Co","position":"Boss","url":"http://co","street":"S 1","city":"C","country":"DE",)"
        R"("postalcode":"8","facsimiletelephonenumber":["6"],"mobile":["4"],"homephone":["5"],)"
        R"("telephonenumber":["1","2","3"],"email":["a@co"],"sip":["ann"]}})");
    // The third argument chooses the message type: true gives LookupInfo, false SearchInfo.
    const std::string solo = contact_message(book, *book.Find("file/p2"), true, "http://h/client");
    EXPECT_EQ(solo.find(R"({"mt":"LookupInfo","dn":"Solo",)"), 0u) << solo;
    EXPECT_EQ(solo.find("photourl"), std::string::npos);
    const std::string none = contact_message(book, *book.Find("file/p3"), true, "http://h/client");
    // Unlike the members inside "contact", "dn" is sent even when it is empty.
    EXPECT_NE(none.find(R"("dn":"")"), std::string::npos);
    EXPECT_EQ(none.find("telephonenumber"), std::string::npos);
    // members without a value are left out: the contact of an entry with nothing is empty
    EXPECT_NE(none.find(R"("contact":{})"), std::string::npos) << none;
}

TEST_F(AddressBookTest, PicturesComeOnlyFromTheFileTheEntryNames) {
    std::filesystem::create_directories(folder / "pics");
    std::ofstream(folder / "pics/a.png") << "picture-a";
    // Lies in the book's folder but no entry names it, so the path-like requests below have a real
    // file they must not reach.
    std::ofstream(folder / "secret") << "secret";
    // The folder's path is pasted into the JSON unescaped, which works as long as it contains no
    // quote or backslash. It gives the entry "abs" an absolute picture path, while the others are
    // relative to the folder.
    const std::string text = R"({"contacts":[{"id":"a","givenname":"A","photo":"pics/a.png"},)"
                             R"({"id":"abs","givenname":"B","photo":")" +
                             folder.path +
                             R"(/pics/a.png"},)"
                             R"({"id":"gone","givenname":"C","photo":"pics/none.png"},)"
                             R"({"id":"dir","givenname":"D","photo":"pics"},)"
                             R"({"id":"x@host.example","givenname":"E","photo":"pics/a.png"},)"
                             R"({"id":"nophoto","givenname":"F"}]})";
    ASSERT_TRUE(book.Parse(text, folder.path));
    // the record id travels hex-encoded: "file/a"
    EXPECT_EQ(photo_resource("file/a"), "/contactsphoto66696c652f61.png");
    // These three requests show that the ending may be .png, missing or .jpg, and that upper and
    // lower case are equal in both the prefix and the hex digits. 66696C652F616273 is "file/abs".
    EXPECT_EQ(book.Photo("/contactsphoto66696c652f61.png"), std::optional<std::string>("picture-a"));
    EXPECT_EQ(book.Photo("/contactsphoto66696c652f61"), std::optional<std::string>("picture-a"));
    EXPECT_EQ(book.Photo("/ContactsPhoto66696C652F616273.jpg"), std::optional<std::string>("picture-a"));
    // an id with dots finds its picture (its address once ended at the first dot)
    EXPECT_EQ(book.Photo(photo_resource("file/x@host.example")), std::optional<std::string>("picture-a"));
    // Every one must give no picture: a missing file, a directory, an entry without a photo, an
    // unknown id, an id without "file/", text that is not hex, an empty id, an odd count of
    // digits, the non-hex digit "g", another path, and a prefix one letter short.
    const std::string refused[] = {photo_resource("file/gone"),
                                   photo_resource("file/dir"),
                                   photo_resource("file/nophoto"),
                                   photo_resource("file/unknown"),
                                   photo_resource("a"),
                                   "/contactsphotofile/a.png",
                                   "/contactsphoto../secret",
                                   "/contactsphoto",
                                   "/contactsphoto/../../secret",
                                   "/contactsphoto66696c652f6",
                                   "/contactsphoto66696c652f6g.png",
                                   "/other/a.png",
                                   "/contactsphot"};
    for (const std::string& r : refused) EXPECT_FALSE(book.Photo(r)) << r;
    // HasPhoto has to agree with Photo: "gone" names a picture, but no such file exists.
    EXPECT_TRUE(book.HasPhoto(*book.Find("file/a")));
    EXPECT_TRUE(book.HasPhoto(*book.Find("file/x@host.example")));
    EXPECT_FALSE(book.HasPhoto(*book.Find("file/gone")));
}

TEST(AddressBookFileTest, ReadsAgainWhenTheFileChangesAndHasNoneWhileItIsMissingOrInvalid) {
    TempFolder folder;
    // The object is made before its file exists; a missing file is an ordinary state and gives a
    // null book.
    AddressBookFile file(folder / ADDRESS_BOOK_FILE);
    EXPECT_EQ(file.Current(), nullptr);
    std::ofstream(folder / ADDRESS_BOOK_FILE) << R"({"contacts":[{"id":"1","givenname":"A"}]})";
    auto first = file.Current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Contacts().size(), 1u);
    EXPECT_EQ(file.Current(), first); // unchanged: not read again
    // Each text written here differs from the one before in length as well as content.
    std::ofstream(folder / ADDRESS_BOOK_FILE) << R"({"contacts":[{"id":"1"},{"id":"2"},{"id":"3"}]})";
    auto second = file.Current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Contacts().size(), 3u);
    // Cut off inside the array, so it does not parse. The earlier good book is not kept in use:
    // the result is null again.
    std::ofstream(folder / ADDRESS_BOOK_FILE) << "{\"contacts\": [";
    EXPECT_EQ(file.Current(), nullptr);
}

// ---- the worker -------------------------------------------------------------------------------

class Recorder : public UContactsWorker {
public:
    void ContactsAnswer(int event, const std::string& ref, const std::string& json) override {
        // Takes the name out by plain text search: the pattern is six characters long, so the name
        // runs from dn + 6 to the next quote. This suits the simple names used here; an escaped
        // quote would cut a name short. An end message is recognised by "Result" first, so a
        // missing "dn" does no harm there.
        const size_t dn = json.find(R"("dn":")");
        std::string what =
            json.find("Result") != std::string::npos ? "end" : json.substr(dn + 6, json.find('"', dn + 6) - dn - 6);
        answers.push_back(std::to_string(event) + " " + ref + " " + what);
    }
    void ContactsMoreLater() override { answers.push_back("more"); }
    std::vector<std::string> answers;
};

TEST(ContactsWorkerTest, AnswersInBatchesOfAHundredAndServesRequestsInTurn) {
    TempFolder folder;
    std::string text = R"({"contacts":[)";
    // Names run from P1000 to P1249, all of equal length, so the sorted order is also the order of
    // creation.
    for (int i = 0; i < 250; i++)
        text += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","givenname":"P)" +
                std::to_string(1000 + i) + R"("})";
    text += "]}";
    std::ofstream(folder / ADDRESS_BOOK_FILE) << text;
    AddressBookFile file(folder / ADDRESS_BOOK_FILE);
    Recorder r;
    ContactsWorker worker(&r, &file);
    worker.Search("k1", "p");
    // The answers arrive during the call itself: 100 contacts, then "more", after which the worker
    // pauses until More() is called.
    ASSERT_EQ(r.answers.size(), 101u);
    EXPECT_EQ(r.answers[0], "13 k1 P1000");
    EXPECT_EQ(r.answers[99], "13 k1 P1099");
    EXPECT_EQ(r.answers[100], "more");
    // a request during the break waits for the core's "search more"
    worker.Search("k2", "P1249");
    EXPECT_EQ(r.answers.size(), 101u);
    // The interrupted request still counts as waiting, along with the new one.
    EXPECT_EQ(worker.Waiting(), 2u);
    worker.More();
    ASSERT_EQ(r.answers.size(), 202u);
    EXPECT_EQ(r.answers[201], "more");
    worker.More();
    // the last 50, the first request's end, then the second request whole
    ASSERT_EQ(r.answers.size(), 202u + 50 + 1 + 2);
    // Indexes 202 to 251 hold the last 50 contacts. As that batch is not full, the same More()
    // call goes on to serve k2.
    EXPECT_EQ(r.answers[251], "13 k1 P1249");
    EXPECT_EQ(r.answers[252], "13 k1 end");
    EXPECT_EQ(r.answers[253], "13 k2 P1249");
    EXPECT_EQ(r.answers[254], "13 k2 end");
    EXPECT_EQ(worker.Waiting(), 0u);
}

TEST(ContactsWorkerTest, LookupSendsWhatEveryVariantFindsAndWithoutABookOnlyTheEnd) {
    TempFolder folder;
    AddressBookFile file(folder / ADDRESS_BOOK_FILE);
    Recorder r;
    ContactsWorker worker(&r, &file);
    Lookup l{"089123", "00", "0", std::string("0"), "89", "49"};
    // With no file there is no book, but both requests still get their end message, so the asker
    // is not left waiting. Event 15 marks lookups and 13 searches.
    worker.Lookup("k", l);
    worker.Search("s", "");
    EXPECT_EQ(r.answers, (std::vector<std::string>{"15 k end", "13 s end"}));
    r.answers.clear();
    // The same worker picks up the new file at its next request.
    std::ofstream(folder / ADDRESS_BOOK_FILE)
        << R"({"contacts":[{"id":"1","givenname":"Intl","phones":["+49 89 123"]},)"
           R"({"id":"2","givenname":"Both","phones":["04989123","89123"]},)"
           R"({"id":"3","givenname":"Other","phones":["089123"]}]})";
    worker.Lookup("k", l);
    // The forms are tried in turn: +4989123 finds Intl, then 04989123 and 89123 each find Both,
    // which is sent twice because hits are not merged across forms. Other has 089123, which is not
    // one of the forms, so it is not found.
    EXPECT_EQ(r.answers, (std::vector<std::string>{"15 k Intl", "15 k Both", "15 k Both", "15 k end"}));
}

} // namespace
