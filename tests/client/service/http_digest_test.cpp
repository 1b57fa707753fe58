// The Digest answer against the published example of the scheme, and the challenge forms.
#include <gtest/gtest.h>
#include <string>

#include "client/service/http_digest.h"

TEST(HttpDigestTest, AnswerEqualsThePublishedExample) {
    HTTPDigest d;
    d.ReadChallenge("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_TRUE(d.Active());
    std::string value = d.Authorization("Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b");
    EXPECT_EQ(value, "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", algorithm=, "
                     "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
                     "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001");
    // every request counts
    EXPECT_NE(d.Authorization("Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b").find("nc=00000002"),
              std::string::npos);
    // a new challenge starts the count again
    d.ReadChallenge("Digest realm=\"r\",nonce=n2 , algorithm=MD5-sess,stale=true");
    std::string again = d.Authorization("u", "p", "POST", "/x", "c");
    EXPECT_NE(again.find("nonce=\"n2\""), std::string::npos) << again;
    EXPECT_NE(again.find("algorithm=MD5-sess,"), std::string::npos) << again;
    EXPECT_EQ(again.find("qop"), std::string::npos) << again;
    EXPECT_EQ(again.find("opaque"), std::string::npos) << again;
    d.Clear();
    EXPECT_FALSE(d.Active());
}
