// The desktop's address books with 10000 people (Debian's data server on a private bus, filled through
// its Python bindings): a search and a number lookup answered by the contacts worker over the list kept
// in memory (the time to the first answer and to the closing message, batches resumed at once as the
// core would), beside the data server's own e_book_client_get_contacts_sync with the same query on the
// same book. Reported once: the time the list takes to load at start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <libebook/libebook.h>

#include "platform/contacts/address_books.h"
#include "tests/support/desktop_books.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PEOPLE = 10000;

// The people: "Given<i> Family<i % 100>", a mobile and a work number each; 111 of them begin "Given1"
// with four digits ("Given1000".."Given1999" are 1000, with "Given1" itself: 1111 in all).
struct World {
    World() {
        if (!DesktopBooks::Get().Ok()) return;
        DesktopBooks::Get().Clear();
        std::vector<std::string> cards;
        for (int i = 0; i < PEOPLE; i++)
            cards.push_back("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p" + std::to_string(i) + "\r\nN:Family" +
                            std::to_string(i % 100) + ";Given" + std::to_string(i) + ";;;\r\nTEL;TYPE=CELL:+49 170 " +
                            std::to_string(i) + "\r\nTEL;TYPE=WORK:089 " + std::to_string(1000 + i % 50) +
                            "\r\nEND:VCARD\r\n");
        for (size_t at = 0; at < cards.size(); at += 1000)
            DesktopBooks::Get().Add(
                std::vector<std::string>(cards.begin() + long(at), cards.begin() + long(at + 1000)));
        const auto started = Clock::now();
        books.StartDesktop(nullptr);
        const gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
        while (!books.Desktop()->Loaded() && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
        loadMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        ok = books.Desktop()->Loaded() && books.Current() && books.Current()->Contacts().size() == size_t(PEOPLE);
        GError* error = nullptr;
        ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
        if (registry) {
            ESource* personal = e_source_registry_ref_builtin_address_book(registry);
            client = E_BOOK_CLIENT(e_book_client_connect_sync(personal, guint32(-1), nullptr, &error));
            g_object_unref(personal);
            g_object_unref(registry);
        }
        if (error) g_error_free(error);
        ok = ok && client;
    }
    // no contacts.json: the desktop's books alone
    contacts::AddressBooks books{DesktopBooks::Get().Home() + "/none/" + contacts::ADDRESS_BOOK_FILE};
    EBookClient* client = nullptr;
    double loadMs = 0;
    bool ok = false;
};

World& world() {
    static World* w = new World();
    return *w;
}

class Sink : public contacts::UContactsWorker {
public:
    void ContactsAnswer(int, const std::string&, const std::string& json) override {
        if (answers++ == 0) first = Clock::now();
        if (json.find("Result\"") != std::string::npos) done = true;
    }
    void ContactsMoreLater() override { more = true; }
    size_t answers = 0;
    bool more = false, done = false;
    Clock::time_point first;
};

// The worker from the request to its closing message; the counters: ms to the first answer, answers.
template <typename Ask>
void Worker(benchmark::State& state, Ask ask) {
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("no data server");
        return;
    }
    double firstMs = 0;
    size_t answers = 0;
    for (auto _ : state) {
        Sink sink;
        contacts::ContactsWorker worker(&sink, &w.books);
        const auto start = Clock::now();
        ask(worker);
        while (!sink.done) {
            sink.more = false;
            worker.More();
        }
        firstMs += std::chrono::duration<double, std::milli>(sink.first - start).count();
        answers = sink.answers - 1;
    }
    state.counters["first_ms"] = firstMs / double(state.iterations());
    state.counters["answers"] = double(answers);
    state.counters["load_ms"] = w.loadMs;
}

// The data server's own query; the counter: people found.
void Anchor(benchmark::State& state, const std::vector<std::string>& queries) {
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("no data server");
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string& q : queries) {
            GSList* people = nullptr;
            if (e_book_client_get_contacts_sync(w.client, q.c_str(), &people, nullptr, nullptr)) {
                found += g_slist_length(people);
                g_slist_free_full(people, g_object_unref);
            }
        }
    }
    state.counters["answers"] = double(found);
}

void BM_SearchWorker(benchmark::State& state) {
    Worker(state, [](contacts::ContactsWorker& w) { w.Search("s", "given1"); });
}
void BM_SearchDataServer(benchmark::State& state) {
    Anchor(state, {"(or (beginswith \"given_name\" \"given1\") (beginswith \"family_name\" \"given1\") "
                   "(beginswith \"org\" \"given1\") (is \"phone\" \"given1\"))"});
}
// 0170 1234 in the user's area 89 of country 49: +491701234 (the mobile of one person), 0491701234,
// then 1701234.
void BM_LookupWorker(benchmark::State& state) {
    Worker(state, [](contacts::ContactsWorker& w) {
        w.Lookup("l", contacts::Lookup{"01701234", "00", "0", std::string("0"), "89", "49"});
    });
}
void BM_LookupDataServer(benchmark::State& state) {
    Anchor(state, {"(eqphone \"phone\" \"+491701234\")", "(eqphone \"phone\" \"0491701234\")",
                   "(eqphone \"phone\" \"1701234\")"});
}

BENCHMARK(BM_SearchWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDataServer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupDataServer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
