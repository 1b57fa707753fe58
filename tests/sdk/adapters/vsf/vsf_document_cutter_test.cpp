// The VSF document cutter: where a client's stream is cut, what waits for the next read, and what is
// dropped.
#include "sdk/adapters/vsf/vsf_document_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kolt_sdk::vsfbridge::internal::VsfDocumentCutter;
using Documents = std::vector<std::string>;

// The declaration is 55 characters long; the split positions and the size limits in the tests
// below build on that.
const std::string kStandaloneDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";

std::string Doc(const std::string& root, const std::string& inner = "<ReqID>1</ReqID>") {
    return kStandaloneDeclaration + "<" + root + ">" + inner + "</" + root + ">";
}

// The table does not say which read completes which document, only the sequence over all reads and
// what is left at the end.
struct Case {
    const char* what;
    std::vector<std::string> reads;
    Documents documents; // all documents the reads complete, in order
    std::string carried; // left waiting after the last read
};

TEST(VsfDocumentCutterTest, CutsJoinsAndKeepsAsTheStreamDemands) {
    const std::string a = Doc("ReqEstablishConnection");
    const std::string b = Doc("ReqIncomingCall", "<ReqID>2</ReqID><CallID>7</CallID>");
    const std::string selfClosing = kStandaloneDeclaration + "<ReqTerminateConnection/>";
    const std::string prolog =
        kStandaloneDeclaration + "<!-- a note --><?pi data?><!DOCTYPE x>\n<ReqLogin></ReqLogin >";
    // The split positions fall at awkward places. Positions 3, 4 and 10 lie inside the
    // declaration, 60 and 70 inside the root's opening tag: 70 is the 55 of the declaration plus
    // "<ReqIncomingCal". A trailing "<" or "<?" may begin a declaration, so it has to be kept for
    // the next read.
    const std::vector<Case> cases = {
        {"one document", {a}, {a}, ""},
        {"two documents in one read", {a + b}, {a, b}, ""},
        {"a document split over three reads", {b.substr(0, 10), b.substr(10, 50), b.substr(60)}, {b}, ""},
        {"split inside the declaration", {a.substr(0, 3), a.substr(3)}, {a}, ""},
        {"a declaration cut after a complete document", {a + b.substr(0, 4), b.substr(4)}, {a, b}, ""},
        {"a declaration cut after text without one", {"noise<?", b.substr(2)}, {b}, ""},
        {"a complete document and a lone '<'", {a + "<"}, {a}, "<"},
        {"a complete one and the start of the next", {a + b.substr(0, 70)}, {a}, b.substr(0, 70)},
        {"the rest of a carried one and another", {b.substr(0, 70), b.substr(70) + a}, {b, a}, ""},
        {"a self-closing root", {selfClosing}, {selfClosing}, ""},
        {"comments, instructions and a doctype before the root", {prolog}, {prolog}, ""},
        {"a name that only starts like the root's does not end it",
         {kStandaloneDeclaration + "<Req><x></Reqx></x>"},
         {},
         kStandaloneDeclaration + "<Req><x></Reqx></x>"},
        {"text before a lone document goes with it", {"noise" + a}, {"noise" + a}, ""},
        {"text before the first of two is dropped", {"noise" + a + b}, {a, b}, ""},
        {"text without a declaration is dropped", {"<ReqID>1</ReqID>", a}, {a}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VsfDocumentCutter cutter;
        Documents documents;
        for (const std::string& read : c.reads) {
            const auto pieces = cutter.Add(read);
            // The count covers only unfinished documents that outgrow the bound. Stray text is
            // discarded without being counted, so it stays 0 in the noise cases too.
            EXPECT_EQ(pieces.dropped, 0u);
            documents.insert(documents.end(), pieces.documents.begin(), pieces.documents.end());
        }
        EXPECT_EQ(documents, c.documents);
        EXPECT_EQ(cutter.Carried(), c.carried);
    }
}

TEST(VsfDocumentCutterTest, TellsWhetherADeclarationCame) {
    VsfDocumentCutter cutter;
    EXPECT_FALSE(cutter.Add("plain text").declarationFound);
    // A declaration alone completes nothing and is carried over, which is why the next read
    // reports one although its own text has none.
    EXPECT_TRUE(cutter.Add(kStandaloneDeclaration).declarationFound);
    // The carried start counts with the next read.
    EXPECT_TRUE(cutter.Add("<ReqLogin/>").declarationFound);
    EXPECT_EQ(cutter.Carried(), "");
}

TEST(VsfDocumentCutterTest, AnUnfinishedDocumentOverTheBoundIsDroppedAndTheNextOneStandsAlone) {
    VsfDocumentCutter cutter(100);
    const std::string start = kStandaloneDeclaration + "<ReqEstablishConnection><SFIconImage>";
    // Besides checking the setup, this keeps the unsigned subtraction 100 - start.size() below
    // from wrapping around.
    ASSERT_LT(start.size(), 100u);
    auto pieces = cutter.Add(start);
    EXPECT_EQ(cutter.Carried(), start);
    // Growing beyond the bound drops the whole unfinished document, carried part included.
    pieces = cutter.Add(std::string(100 - start.size() + 1, 'x'));
    // The count includes the 92 carried characters, not just the nine that were added last.
    EXPECT_EQ(pieces.dropped, 101u);
    EXPECT_TRUE(pieces.documents.empty());
    EXPECT_EQ(cutter.Carried(), "");
    // Exactly at the bound it still waits.
    const std::string exact =
        kStandaloneDeclaration + "<R>" + std::string(100 - kStandaloneDeclaration.size() - 3, 'y');
    // 55 + 3 + 42 characters come to exactly 100, so the bound itself is still allowed.
    pieces = cutter.Add(exact);
    EXPECT_EQ(pieces.dropped, 0u);
    EXPECT_EQ(cutter.Carried(), exact);
    // Carried text and new read together far exceed 100, yet nothing is lost: the bound applies to
    // what stays unfinished, and both documents are complete after this read. That the second one
    // comes out unchanged shows the earlier drop left no trace.
    pieces = cutter.Add("</R>" + Doc("ReqLogin"));
    EXPECT_EQ(pieces.documents, (Documents{exact + "</R>", Doc("ReqLogin")}));
}

TEST(VsfDocumentCutterTest, TheServiceBoundIsSixtyFourKibibytes) {
    VsfDocumentCutter cutter;
    const std::string start = kStandaloneDeclaration + "<ReqEstablishConnection><SFIconImage>";
    // Filled up to the default bound exactly, the document still waits; a single further character
    // discards all of it.
    cutter.Add(start + std::string(VsfDocumentCutter::kMaxCarried - start.size(), 'x'));
    EXPECT_EQ(cutter.Carried().size(), VsfDocumentCutter::kMaxCarried);
    EXPECT_EQ(cutter.Add("x").dropped, VsfDocumentCutter::kMaxCarried + 1);
}

} // namespace
