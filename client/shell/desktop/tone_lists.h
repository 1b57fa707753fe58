#pragma once

#include <string>
#include <vector>

// The ringer's tune and tone lists: "<tunes><tune tag='0' title='a'/>...</tunes>" and the same with
// "tones"/"tone". Each listing (the data folder's, then the installed one) counts its tags from 0 in
// listing order; an installed ".mak" file is left out but uses up its tag. A title is the file name
// without folder and extension, its markup characters written as references.
namespace tones {

// One listing's entries (file names or paths) in listing order.
using Listing = std::vector<std::string>;

// kind "tune" or "tone".
std::string ListText(const std::string& kind, const Listing& user, const Listing& installed);
// A directory's entries in listing order (readdir; "." and ".." left out); empty when it cannot be read.
Listing ReadListing(const std::string& folder);
// The title of an entry: after the last "/", before the last ".".
std::string EntryTitle(const std::string& entry);
// Markup characters as references (& < > ' ").
std::string Escaped(const std::string& text);

} // namespace tones

// Published for the ringer before the core thread starts: the texts, NUL-terminated.
extern const char* default_tunes_text;
extern const char* default_tones_text;
