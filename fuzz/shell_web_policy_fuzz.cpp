// What pages hand the web windows (script-message bodies, addresses, suggested file names) and the
// stored window layout: no name leaves the download folder, the layout re-reads what it writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/gtk/app_layout.h"
#include "client/shell/gtk/web_policy.h"

// Runs one group of readers per input: the first byte modulo 6 picks the branch, so 9 selects the
// file name checks, and the remaining bytes become its text. Three branches trap on a broken rule;
// the others drop their results and only exercise the calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no selector, and size - 1 below would wrap to a huge length.
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace webshell;
    switch (data[0] % 6) {
    case 0: {
        auto blob = ParseBlobData(text);
        if (blob && blob->name.find('/') != std::string::npos) __builtin_trap();
        break;
    }
    case 1:
        ConsoleLogLine(text, true);
        break;
    case 2:
        ParseUrlQuery(text);
        break;
    case 3: {
        std::string name = DocumentFileName(text, "https://h/" + text);
        std::string fromUrl = DocumentFileName(std::nullopt, "https://h/" + text);
        // An empty name passes. The leading dot test also catches "..", which holds no slash.
        for (const std::string& n : {name, fromUrl})
            if (n.find('/') != std::string::npos || (!n.empty() && n[0] == '.')) __builtin_trap();
        break;
    }
    case 4: {
        NavigationAction action{text, true, true, false, "https://h/page.htm"};
        DecideNavigationAction(action, {text, std::nullopt, std::string("h:1/p"), std::nullopt});
        DecideResponse({text, true, text, false, text, text});
        PopupFromUrl(text);
        OriginText(text);
        JsString(text);
        break;
    }
    case 5: {
        AppLayout layout([](const std::string&) {});
        layout.Load(text);
        std::string once = layout.Save();
        AppLayout again([](const std::string&) {});
        again.Load(once);
        // Compared with the first save, not with the input, which need not be in the form Save
        // writes.
        if (again.Save() != once) __builtin_trap();
        break;
    }
    }
    return 0;
}
