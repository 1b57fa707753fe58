/*
 * Turns the raw crash text left in the data folder into a readable report and stores both side by
 * side. HandlePending drives it: it reads the raw file, has ParseRaw build a Report, removes old
 * files to make room, has FormatText write the text and puts both files in place through
 * write_atomically. FormatText resolves addresses against the report's own memory map, with a
 * Symbols session that lives only for that one call. The raw file is removed last, so a run that
 * ends earlier meets it again at the next launch.
 */
#include "client/shell/crash/crash_report.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "client/shell/crash/crash_handler.h"

namespace crash {
namespace {

// Checked before a new pair is written, so 19 older files plus the new two, 21 in all, can be in
// the folder.
constexpr size_t STORED_LIMIT = 20;
// 16 MiB. A file that still has data once this much is held makes read_file fail instead of
// handing on a cut text.
constexpr size_t RAW_LIMIT = 16 << 20;

bool read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0 && out.size() < RAW_LIMIT) out.append(chunk, size_t(n));
    close(fd);
    // Zero means the end of the file was reached; a read error leaves -1 and a file over the limit
    // leaves a positive count, and both give false.
    return n == 0;
}

// Written beside the target under a name that is no report's, then renamed over it.
bool write_atomically(const std::string& folder, const std::string& name, const std::string& data, std::string* error) {
    // The leading ".partial-" keeps a half-written file out of stored_reports, and staying in the
    // same folder keeps the rename within one file system.
    const std::string temp = folder + "/.partial-" + name, path = folder + "/" + name;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t at = 0; ok && at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        // Nothing was written when a signal interrupted the call, so the same position is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure too; otherwise the loop could turn forever
        // without moving on.
        ok = n > 0;
        if (ok) at += size_t(n);
    }
    // The data must be on the disk before the rename, or a power cut could leave the final name on
    // an empty or partial file.
    if (ok) ok = fsync(fd) == 0;
    // Taken before close, which may change errno.
    if (!ok && error) *error = std::strerror(errno);
    if (fd >= 0) close(fd);
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        if (error) *error = std::strerror(errno);
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

// Counts by prefix alone, so both files of a pair count singly, as does any other file whose name
// begins with "crash".
std::vector<std::string> stored_reports(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::strncmp(e->d_name, "crash", 5) == 0) names.emplace_back(e->d_name);
        closedir(dir);
    }
    return names;
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", (unsigned long long)v);
    return text;
}

std::string demangled(const char* name) {
    int status = 1;
    // The demangler allocates its result with malloc, hence std::free as the deleter. A plain C
    // name gives a non-zero status and is returned as it stands.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The modules of the map (files mapped at their load address) for symbol look-ups.
class Symbols {
public:
    explicit Symbols(const std::vector<Mapping>& maps) {
        // Static because the session keeps a pointer to this table for as long as it lives.
        static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                                 dwfl_offline_section_address, nullptr};
        dwfl = dwfl_begin(&callbacks);
        if (!dwfl) return;
        dwfl_report_begin(dwfl);
        std::map<std::string, uint64_t> bases;
        for (const Mapping& m : maps) {
            // Leaves out anonymous memory and names such as "[stack]", which have no file to read
            // symbols from. It also guarantees the slash that strrchr looks for below.
            if (m.path.empty() || m.path[0] != '/') continue;
            auto it = bases.find(m.path);
            // The load address: the start of the module's mapping of file offset 0.
            if (it == bases.end() && m.offset == 0) bases[m.path] = m.start;
        }
        for (const auto& [path, base] : bases) {
            const char* name = std::strrchr(path.c_str(), '/') + 1;
            // With -1 the library opens the file itself. A file that it cannot use adds no module,
            // and frames inside it are then printed without a function name.
            dwfl_report_elf(dwfl, name, path.c_str(), -1, base, false);
        }
        dwfl_report_end(dwfl, nullptr, nullptr);
    }
    ~Symbols() {
        if (dwfl) dwfl_end(dwfl);
    }
    // A copy would end the same session a second time.
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;

    std::string Name(uint64_t address) {
        if (!dwfl) return "";
        Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
        const char* name = module ? dwfl_module_addrname(module, address) : nullptr;
        return name ? demangled(name) : "";
    }

private:
    Dwfl* dwfl = nullptr;
};

// The end address is exclusive. The result points into maps and is valid only while that vector is
// unchanged.
const Mapping* mapping_of(const std::vector<Mapping>& maps, uint64_t address) {
    for (const Mapping& m : maps)
        if (address >= m.start && address < m.end) return &m;
    return nullptr;
}

// The module's offset of an address: its distance from the module's load address.
uint64_t module_offset(const std::vector<Mapping>& maps, const Mapping& in, uint64_t address) {
    // Used when the map has no mapping of the file's offset 0: a start of 0x7f0000028000 with
    // offset 0x28000 gives the base 0x7f0000000000.
    uint64_t base = in.start - in.offset;
    for (const Mapping& m : maps)
        if (m.path == in.path && m.offset == 0) {
            base = m.start;
            break;
        }
    return address - base;
}

} // namespace

// Reads line by line, with part saying how the next line is understood. The first line must match
// exactly; after "maps", each remaining line is taken as a mapping.
std::optional<Report> ParseRaw(const std::string& raw) {
    std::istringstream in(raw);
    std::string line;
    if (!std::getline(in, line) || line != "tabulo-crash 1") return std::nullopt;
    Report r;
    enum { FIELDS, REGISTERS, FRAMES, MAPS } part = FIELDS;
    size_t framesLeft = 0;
    bool sawMaps = false;
    while (std::getline(in, line)) {
        if (part == MAPS) {
            Mapping m;
            unsigned long long start = 0, end = 0, offset = 0;
            char perms[8] = "";
            int pathAt = 0;
            // The two skipped words are the device and the inode, and neither they nor %n count
            // towards the result, so four means range, permissions and offset were read. For a
            // line ending in "r-xp 00028000 08:02 1234 /usr/lib/libx.so", pathAt is the position
            // of the slash.
            if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &pathAt) < 4)
                continue;
            m.start = start;
            m.end = end;
            m.offset = offset;
            // An anonymous mapping ends before any path, so pathAt is at most the line's length
            // and the path stays empty.
            if (pathAt > 0 && size_t(pathAt) <= line.size()) m.path = line.substr(size_t(pathAt));
            r.maps.push_back(std::move(m));
            continue;
        }
        // The announced number of lines is taken as hexadecimal addresses whatever they hold, so
        // the count must match the lines that follow.
        if (part == FRAMES && framesLeft > 0) {
            r.frames.push_back(std::strtoull(line.c_str(), nullptr, 16));
            framesLeft--;
            continue;
        }
        if (line == "registers") {
            part = REGISTERS;
            continue;
        }
        if (line == "maps") {
            part = MAPS;
            sawMaps = true;
            continue;
        }
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, blank);
        // Base 0 follows the prefix: "11" is read as 11 and "0x10" as 16.
        const uint64_t value = std::strtoull(line.c_str() + blank + 1, nullptr, 0);
        // Tested before the register branch because this line ends the register list; the other
        // way round it would be stored as a register.
        if (key == "frames") {
            part = FRAMES;
            framesLeft = size_t(std::min<uint64_t>(value, 1024));
        } else if (part == REGISTERS) {
            r.registers.emplace_back(key, value);
        } else if (key == "signal") {
            r.signal = int(value);
        } else if (key == "code") {
            r.code = int(value);
        } else if (key == "address") {
            r.address = value;
        } else if (key == "pid") {
            r.pid = value;
        } else if (key == "thread") {
            r.thread = value;
        } else if (key == "time") {
            r.time = value;
        } else if (key == "pc") {
            r.pc = value;
        }
    }
    // A report cut short before its map (the process died while writing) still names its frames.
    if (!r.signal || (r.frames.empty() && !sawMaps)) return std::nullopt;
    return r;
}

std::string FormatText(const Report& r) {
    std::ostringstream out;
    const char* abbrev = sigabbrev_np(r.signal);
    char when[64] = "";
    const time_t t = time_t(r.time);
    struct tm local {};
    if (localtime_r(&t, &local)) std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S %z", &local);
    out << "Crash report of tabulo\n"
        << "Process: " << r.pid << ", thread " << r.thread << "\n"
        << "Time: " << when << "\n"
        << "Signal: " << r.signal << " (SIG" << (abbrev ? abbrev : "?") << "), code " << r.code << ", address "
        << hex(r.address) << "\n\nRegisters:\n";
    for (const auto& [name, value] : r.registers) out << "  " << name << " " << hex(value) << "\n";
    Symbols symbols(r.maps);
    out << "\nFrames:\n";
    // The faulting instruction first, then the stack's return addresses (a call's own line is the
    // one before its return address).
    std::vector<std::pair<uint64_t, bool>> frames;
    // Marked exact because the pc is the instruction itself. A pc of 0 is left out of the list.
    if (r.pc) frames.emplace_back(r.pc, true);
    for (uint64_t f : r.frames) frames.emplace_back(f, false);
    int index = 0;
    for (const auto& [address, exact] : frames) {
        out << "  #" << index++ << " " << hex(address);
        if (const Mapping* m = mapping_of(r.maps, address)) {
            // Without a slash, rfind gives npos and npos + 1 is 0, so a name such as "[vdso]" is
            // kept whole.
            const std::string module = m->path.empty() ? "?" : m->path.substr(m->path.rfind('/') + 1);
            out << " " << module << " + " << hex(module_offset(r.maps, *m, address));
            // When a call is the last instruction of its function, the return address already
            // belongs to the next one. For 0x401050 the look-up uses 0x40104f, which is still in
            // the caller.
            const std::string name = symbols.Name(exact ? address : address - 1);
            if (!name.empty()) out << " " << name;
        }
        out << "\n";
    }
    out << "\nModules:\n";
    std::string last;
    for (const Mapping& m : r.maps) {
        // The segments of one file usually stand next to each other in the map, so comparing with
        // the last path is enough to print it once.
        if (m.path.empty() || m.path[0] != '/' || m.path == last) continue;
        last = m.path;
        out << "  " << hex(m.start - m.offset) << " " << m.path << "\n";
    }
    return out.str();
}

std::string StoredName(time_t when, bool raw) {
    struct tm local {};
    localtime_r(&when, &local);
    char name[96];
    // Zero-padded fields from year to second make the order of names the order of time. Within a
    // pair "-bin.txt" sorts before ".txt", since '-' comes before '.'.
    std::snprintf(name, sizeof(name), "%s-%04d-%02d-%02d-%02d_%02d_%02d%s%s", "crash", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, raw ? "-bin" : "",
                  ".txt");
    return name;
}

bool HandlePending(const std::string& folder, time_t now, const Log& log) {
    const std::string rawPath = folder + "/" + RAW_NAME;
    std::string raw;
    // The usual case at launch: no raw file, nothing logged.
    if (!read_file(rawPath, raw)) return false;
    std::optional<Report> report = ParseRaw(raw);
    if (!report) {
        log("crash report not readable: " + rawPath);
        return false;
    }
    // The lowest names are the oldest (the date is in the name); make room for the new pair.
    for (;;) {
        // Listed afresh in each round, so the count follows what is really in the folder.
        std::vector<std::string> stored = stored_reports(folder);
        if (stored.size() < STORED_LIMIT) break;
        const std::string oldest = *std::min_element(stored.begin(), stored.end());
        if (unlink((folder + "/" + oldest).c_str()) != 0) {
            log("Failed to remove '" + oldest + "': " + std::strerror(errno));
            // Without leaving here, a file that cannot be removed would be chosen again forever.
            break;
        }
    }
    const std::string text = FormatText(*report);
    log("Report: " + text);
    std::string error;
    const std::string textName = StoredName(now, false);
    if (!write_atomically(folder, textName, text, &error)) log("Failed to write '" + textName + "': " + error);
    const std::string binName = StoredName(now, true);
    if (!write_atomically(folder, binName, raw, &error)) log("Failed to write '" + binName + "': " + error);
    unlink(rawPath.c_str());
    return true;
}

} // namespace crash
