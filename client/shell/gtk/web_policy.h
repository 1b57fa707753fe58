#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The web windows' decisions that need no toolkit: which navigations stay in the view, which go to
// the desktop, the core or a download; the texts of console lines, pop-up titles, download names.
namespace webshell {

using Text = std::optional<std::string>;
// The PBX connection addresses: current, primary, secondary, master (host, optionally a path).
using PbxAddresses = std::array<Text, 4>;

// printf into a std::string (log lines).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keys and values of a URL query, percent-decoded; the first value of a key wins, a value in double
// quotes loses them, a piece without exactly one "=" or that does not decode is skipped.
std::map<std::string, std::string> ParseUrlQuery(const Text& query);

// Whether the http(s) URL lies under the PBX address "host[:port][/path]".
bool MatchesPbxAddress(const std::string& url, const std::string& address);

enum class Policy { Use, Ignore, Download };

enum class Effect {
    Nothing,
    OpenDesktop,      // mailto, tel, sip, im: the desktop's handler of the scheme
    OpenBrowser,      // text: the address for the default browser
    Permalink,        // text: for the core's open-permalink event
    DocumentDownload, // text: the URL to fetch and save (or to preview, for a file URL)
    Attachment,       // response: preview or fetch the response URL
    BlobFetch,        // response: text is the file name for the fetch script
};

struct Decision {
    Policy policy = Policy::Use;
    Effect effect = Effect::Nothing;
    std::string text;
    std::string log; // a line for the log, or empty
};

struct NavigationAction {
    std::string url;
    bool linkClicked = false;
    bool hasTargetFrame = true; // false for a new-window request
    bool downloadRequested = false;
    std::string currentPage; // the URL the view shows now
};

Decision DecideNavigationAction(const NavigationAction& action, const PbxAddresses& pbx);

struct NavigationResponse {
    std::string url;
    bool http = true;
    Text contentDisposition;
    bool mimeTypeSupported = true;
    Text suggestedFilename;
    std::string mimeType;
};

Decision DecideResponse(const NavigationResponse& response);

// The script that fetches a blob URL inside the page and posts it to "save_base64_blob_data_".
std::string BlobFetchScript(const std::string& url, const std::string& fileName, const std::string& mimeType);

// A JavaScript string literal (double quotes) that no value can end early.
std::string JsString(const std::string& text);

// The log line for a console message body, or none (level 3 while the flag is clear; bodies the
// console script never sends).
Text ConsoleLogLine(const std::string& body, bool logBrowser);

// The console script of every frame (document end).
const char* ConsoleScript();

// The file name of a fetched document: the suggestion (".htm"/".html" of a "x.y.htm" dropped), or
// the URL's last path component; ".txt" when there is no dot. Only its last path component is
// kept and a leading "." becomes "_", so no name leaves the download folder or hides there.
std::string DocumentFileName(const Text& suggested, const std::string& url);

// A blob text "mime:name;data-url": the name (last path component) and the decoded bytes; none
// when the text lacks ":" or ";" or the data is not Base64.
struct BlobData {
    std::string name;
    std::vector<uint8_t> data;
};
std::optional<BlobData> ParseBlobData(const std::string& text);

// A new window's title and kind from its URL.
struct PopupKind {
    std::string title;
    bool video = false;
    std::string log;
};
PopupKind PopupFromUrl(const std::string& url);

// One zoom step from current (in: larger): none at or past the limit (2.0 / 0.5).
std::optional<float> ZoomStep(double current, bool in);

// The origin text "scheme://host:port/" of a URL (port: explicit or the scheme's default).
Text OriginText(const std::string& url);

// Last path component of a URL's path ("" when none).
std::string LastPathComponent(const std::string& url);

} // namespace webshell
