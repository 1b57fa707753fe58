#include "client/service/dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <resolv.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/idna.h"
#include "client/core/iomux.h"
#include "client/core/ipaddr.h"
#include "client/core/istd_list.h"
#include "client/service/dnscache.h"

namespace {

constexpr int32_t NEGATIVE_TTL = 60; // seconds a "no such name" answer is kept
constexpr int32_t SHORT_TIMEOUT_LIMIT = 3000;
constexpr size_t STORED_LIST_MAX = 16383; // characters of one remembered address list
constexpr size_t ADDRESS_TEXT_MAX = 45;
constexpr size_t ANSWER_MAX = 4096;

IDnsFallbackStore* fallbackStore = nullptr;

// Deadlines run on a monotonic clock in wrapping 32-bit milliseconds.
uint32_t clock_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int32_t ms_until(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now);
}

// A definite answer that the name has no address. EAI_NODATA is how this system's resolver reports
// a name that exists without addresses, which other platforms fold into EAI_NONAME.
bool negative_answer(int gaiError) {
#ifdef EAI_NODATA
    if (gaiError == EAI_NODATA) return true;
#endif
    return gaiError == EAI_NONAME;
}

// An address literal: text that parses as an address as a whole.
bool address_literal(const char* text, IPaddr* out = nullptr) {
    const char* end = text;
    IPaddr a = IPaddr::from_str(text, &end);
    if (!text || end == text || *end != 0) return false;
    if (out) *out = a;
    return true;
}

std::string ascii_name(const char* name) {
    if (!name) return std::string();
    size_t cap = strlen(name) + 1024;
    std::vector<char> buf(cap);
    idna_to_ascii_or_copy(name, buf.data(), cap);
    return std::string(buf.data());
}

void address_to_text(const IPaddr& a, char* out, size_t cap) {
    if (a.is_ipv4())
        inet_ntop(AF_INET, a.b + 12, out, static_cast<socklen_t>(cap));
    else
        inet_ntop(AF_INET6, a.b, out, static_cast<socklen_t>(cap));
}

} // namespace

class Dns;
class DnsThread;

// One request, owned by whoever holds it: the worker's queues, the loop's post, then the result
// stage, which deletes it.
struct DnsJob {
    UDns* user = nullptr;
    IInstanceLog* log = nullptr;
    std::string host; // ASCII form
    uint16_t servicePort = 0;
    std::string serviceName;
    bool hasServiceName = false;
    std::vector<IPaddr> addresses; // what the system resolver answered
    int32_t gaiError1 = 0, gaiError2 = 0;
    int32_t sysError1 = 0, sysError2 = 0;
    int32_t reportedError1 = 0, reportedError2 = 0;
    uint16_t status = DNS_STATUS_NOT_CACHED;
    DnsJob* next = nullptr;
    int32_t flags = 0;
    uint32_t deadline = 0;
    bool isQuery = false;
    uint32_t queryType = 0; // record type of a raw query
    std::vector<uint8_t> answer;
    int32_t answerLength = -1;

    // A copy of the request for answering it while the worker still resolves the original.
    std::unique_ptr<DnsJob> CopyRequest() const {
        auto c = std::make_unique<DnsJob>();
        c->user = user;
        c->log = log;
        c->host = host;
        c->servicePort = servicePort;
        c->serviceName = serviceName;
        c->hasServiceName = hasServiceName;
        c->flags = flags;
        c->deadline = deadline;
        c->isQuery = isQuery;
        c->queryType = queryType;
        return c;
    }
    const char* ServiceName() const { return hasServiceName ? serviceName.c_str() : nullptr; }
};

// A FIFO of jobs linked through DnsJob::next.
struct DnsJobQueue {
    DnsJob* first = nullptr;
    DnsJob* last = nullptr;

    void Append(DnsJob* j) {
        j->next = nullptr;
        if (last)
            last->next = j;
        else
            first = j;
        last = j;
    }
    DnsJob* PopFront() {
        DnsJob* j = first;
        if (j) {
            first = j->next;
            if (!first) last = nullptr;
            j->next = nullptr;
        }
        return j;
    }
    void Unlink(DnsJob* j) {
        DnsJob* prev = nullptr;
        for (DnsJob* p = first; p; prev = p, p = p->next) {
            if (p != j) continue;
            if (prev)
                prev->next = p->next;
            else
                first = p->next;
            if (last == p) last = prev;
            p->next = nullptr;
            return;
        }
    }
};

class DnsExpiryTimer : public ITimer {
public:
    using ITimer::ITimer;
};

class Dns : public IDns, public UIoExec, public UIoContext, public UTimerSubclass<DnsExpiryTimer> {
    friend class DnsThread;

public:
    explicit Dns(IIoMux* iomux);
    ~Dns() override;

    void GetHostByName(const char* hostName, UDns* user, IInstanceLog* log, int32_t timeout, int32_t flags,
                       uint16_t servicePort, const char* serviceName) override;
    void UnsuitableAddress(const char* hostName, IInstanceLog* log, const char* addr, uint16_t servicePort,
                           const char* serviceName) override;
    void Query(const char* hostName, UDns* user, IInstanceLog* log, uint16_t queryType) override;

    void TimerOnTimeout(DnsExpiryTimer* timer) override;
    void IoContextNotify(bool read, bool write, int position) override;
    void IoExec(void* context) override;

private:
    void Submit(std::unique_ptr<DnsJob> job, bool useWorker);
    void Store(DnsJob* job);
    void TakeFinished();
    void RecomputeDelay(uint32_t now); // under the thread's mutex
    void Answer(std::unique_ptr<DnsJob> job);

    IIoMux* iomux;
    int32_t responseCounter = 0;
    DnsThread* thread = nullptr;
    int32_t timerDelay = DNS_TIMEOUT_MAX;
    DnsExpiryTimer expiryTimer;
    bool pipeOpen = false;
    int pipeRead = -1;
    int pipeWrite = -1;
};

// A worker thread. While lent to a resolver it resolves the head of `pending` without holding the
// mutex and moves it to `finished`; it never calls into the loop's objects.
class DnsThread : public istd::listElement<DnsThread> {
public:
    explicit DnsThread(IIoMux* iomux);
    ~DnsThread() override;

    std::mutex mutex;
    std::condition_variable cond;
    IIoMux* iomux;
    DnsJobQueue pending; // the head is the one being resolved
    DnsJobQueue finished;
    bool running = true;
    bool cancelHead = false; // the head timed out: discard it when it returns
    Dns* owner = nullptr;

private:
    void Run();
    std::thread handle;
};

// The idle and lent worker threads of the process, and the record store. Lives from the first
// resolver until the loop shuts down.
class DnsThreadPool : public IShutdownHandler {
public:
    static DnsThreadPool* Get(IIoMux* iomux);
    static DnsThreadPool* Instance() { return instance; }
    static IDnsCache* Store() { return instance ? instance->store.get() : nullptr; }

    void Shutdown() override;
    void ShutdownTimeout() override;

    IIoMux* iomux;
    istd::list<DnsThread> free;
    istd::list<DnsThread> busy;

private:
    explicit DnsThreadPool(IIoMux* iomux);
    ~DnsThreadPool() override = default;

    static DnsThreadPool* instance;
    std::unique_ptr<DnsDB> store;
};

DnsThreadPool* DnsThreadPool::instance = nullptr;

// ---- pool ----

DnsThreadPool::DnsThreadPool(IIoMux* iomux) : iomux(iomux), store(std::make_unique<DnsDB>()) {
    iomux->RegisterShutdownHandler(this);
}

DnsThreadPool* DnsThreadPool::Get(IIoMux* iomux) {
    if (!instance) instance = new DnsThreadPool(iomux);
    return instance;
}

void DnsThreadPool::Shutdown() {
    while (DnsThread* t = free.front()) delete t;
    while (DnsThread* t = busy.front()) delete t;
    iomux->UnregisterShutdownHandler(this);
    instance = nullptr;
    delete this;
}

void DnsThreadPool::ShutdownTimeout() {
    debug->printf("DnsThreadPool::ShutdownTimeout");
}

// ---- worker ----

DnsThread::DnsThread(IIoMux* iomux) : iomux(iomux) {
    try {
        LoopSignalsBlocked signalsStayWithTheLoop;
        handle = std::thread(&DnsThread::Run, this);
    } catch (const std::system_error& e) {
        debug->printf("Dns::Dns(): Initialization of DNS thread failed (%u : %s)", e.code().value(),
                      e.code().message().c_str());
        RAISE_ASSERT("Dns::Dns(): Initialization of DNS thread failed");
    }
}

DnsThread::~DnsThread() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        running = false;
    }
    cond.notify_one();
    if (handle.joinable()) handle.join();

    // The jobs still held go back to their resolver, which answers them without a store.
    if (Dns* o = owner) {
        while (DnsJob* j = finished.PopFront()) o->iomux->SetExec(o, j);
        bool headCancelled = cancelHead;
        while (DnsJob* j = pending.PopFront()) {
            if (headCancelled) {
                headCancelled = false;
                delete j;
                continue;
            }
            o->iomux->SetExec(o, j);
        }
        o->thread = nullptr;
        o->expiryTimer.Cancel();
    } else {
        while (DnsJob* j = pending.PopFront()) delete j; // only a cancelled head can be left
    }
}

void DnsThread::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (running) {
        DnsJob* job = pending.first;
        if (!job) {
            cond.wait(lock);
            continue;
        }
        // The request's inputs stay unchanged while it is at the head; results are kept apart
        // until the mutex is held again, so the loop never sees a half-written answer.
        std::string host = job->host;
        bool isQuery = job->isQuery;
        uint32_t queryType = job->queryType;
        lock.unlock();

        std::vector<IPaddr> addresses;
        int gaiError = 0, sysError = 0;
        std::vector<uint8_t> answer;
        int answerLength = -1;
        if (!isQuery) {
            addrinfo hints;
            memset(&hints, 0, sizeof(hints));
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* results = nullptr;
            gaiError = getaddrinfo(host.c_str(), nullptr, &hints, &results);
            if (gaiError == EAI_SYSTEM) sysError = errno;
            for (addrinfo* r = gaiError ? nullptr : results; r; r = r->ai_next) {
                IPaddr a;
                if (r->ai_family == AF_INET && r->ai_addr) {
                    a.b[10] = a.b[11] = 0xFF;
                    memcpy(a.b + 12, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, 4);
                } else if (r->ai_family == AF_INET6 && r->ai_addr) {
                    memcpy(a.b, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, 16);
                } else {
                    continue;
                }
                bool dup = false;
                for (const IPaddr& x : addresses) dup = dup || x == a;
                if (!dup) addresses.push_back(a);
            }
            if (results) freeaddrinfo(results);
        } else {
            answer.resize(ANSWER_MAX);
            struct __res_state state;
            memset(&state, 0, sizeof(state));
            if (res_ninit(&state) == 0) {
                answerLength = res_nquery(&state, host.c_str(), ns_c_in, static_cast<int>(queryType), answer.data(),
                                          static_cast<int>(answer.size()));
                res_nclose(&state);
            }
        }

        lock.lock();
        if (!running) break;
        pending.PopFront();
        if (cancelHead) {
            cancelHead = false;
            delete job;
            continue;
        }
        job->addresses = std::move(addresses);
        job->gaiError1 = gaiError;
        job->sysError1 = sysError;
        job->answer = std::move(answer);
        job->answerLength = answerLength;
        finished.Append(job);
        // Written under the mutex: a resolver gives its thread back (under the mutex) before it
        // closes the pipe, so the descriptor is always the owner's.
        if (owner && owner->pipeOpen) {
            uint8_t byte = 0;
            ssize_t n;
            do n = write(owner->pipeWrite, &byte, 1);
            while (n < 0 && errno == EINTR);
        }
    }
}

// ---- resolver ----

IDns* IDns::Create(IIoMux* iomux) {
    return new Dns(iomux);
}

void IDns::SetFallbackStore(IDnsFallbackStore* store) {
    fallbackStore = store;
}

Dns::Dns(IIoMux* iomux) : iomux(iomux), expiryTimer(iomux, this) {
    DnsThreadPool* pool = DnsThreadPool::Get(iomux);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        debug->printf("Dns(%p)::Dns(): cannot create pipe", static_cast<void*>(this));
    } else {
        pipeRead = fds[0];
        pipeWrite = fds[1];
        bool ok = true;
        for (int fd : fds) {
            int fl = fcntl(fd, F_GETFL);
            if (fl < 0) {
                debug->printf("Dns(%p)::Dns(): cannot fcntl(F_GETFL)", static_cast<void*>(this));
                ok = false;
            } else if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
                debug->printf("Dns(%p)::Dns(): cannot fcntl(F_SETFL)", static_cast<void*>(this));
                ok = false;
            }
        }
        if (ok && iomux->FDRegister(pipeRead, this, false)) {
            pipeOpen = true;
        } else {
            close(pipeRead);
            close(pipeWrite);
            pipeRead = pipeWrite = -1;
            fd = -1;
        }
    }
    // Without a pipe the worker could never report back: such a resolver answers from the store.
    if (!pipeOpen) return;

    DnsThread* t = pool->free.front();
    if (!t) t = new DnsThread(iomux);
    {
        std::lock_guard<std::mutex> guard(t->mutex);
        t->owner = this;
    }
    pool->busy.push_back(t);
    thread = t;
}

Dns::~Dns() {
    if (responseCounter != 0) RAISE_ASSERT("Dns::~Dns responseCounter not 0, wait for DnsGetHostByNameResult missing?");
    if (DnsThread* t = thread) {
        {
            std::lock_guard<std::mutex> guard(t->mutex);
            t->owner = nullptr;
        }
        if (DnsThreadPool* pool = DnsThreadPool::Instance()) pool->free.push_back(t);
        thread = nullptr;
    }
    if (pipeOpen) {
        iomux->FDClose(this);
        close(pipeWrite);
        pipeOpen = false;
    }
}

void Dns::GetHostByName(const char* hostName, UDns* user, IInstanceLog* log, int32_t timeout, int32_t flags,
                        uint16_t servicePort, const char* serviceName) {
    if (!hostName || !*hostName) RAISE_ASSERT("Dns::GetHostByName() called without an given hostName");
    if (!user) RAISE_ASSERT("Dns::GetHostByName() called with user == NULL");
    if (log)
        ILOG(log, LOG_DNS, "Dns(%08x)::GetHostByName hostName: %s timeout %d flags %x service:%u,%s", trace_id(this),
             hostName, timeout, static_cast<unsigned>(flags), servicePort, serviceName ? serviceName : "(null)");

    if (timeout <= 0 || timeout > DNS_TIMEOUT_MAX) timeout = DNS_TIMEOUT_MAX;
    auto job = std::make_unique<DnsJob>();
    job->user = user;
    job->log = log;
    job->host = ascii_name(hostName);
    job->servicePort = servicePort;
    if (serviceName) {
        job->serviceName = ascii_name(serviceName);
        job->hasServiceName = true;
    }
    job->flags = flags | (timeout <= SHORT_TIMEOUT_LIMIT ? DNS_FLAG_SHORT_TIMEOUT : 0);
    job->deadline = clock_ms() + static_cast<uint32_t>(timeout);
    bool literal = address_literal(hostName);
    Submit(std::move(job), !literal);
}

void Dns::Query(const char* hostName, UDns* user, IInstanceLog* log, uint16_t queryType) {
    if (!hostName || !*hostName) RAISE_ASSERT("Dns::Query() called without an given hostName");
    if (!user) RAISE_ASSERT("Dns::Query() called with user == NULL");
    if (log) ILOG(log, LOG_DNS, "Dns(%08x)::Query hostName: %s queryType %u", trace_id(this), hostName, queryType);
    auto job = std::make_unique<DnsJob>();
    job->user = user;
    job->log = log;
    job->host = ascii_name(hostName);
    job->flags = DNS_FLAG_AVOID_UNSUITABLE;
    job->deadline = clock_ms() + static_cast<uint32_t>(DNS_TIMEOUT_MAX);
    job->isQuery = true;
    job->queryType = queryType;
    Submit(std::move(job), true);
}

void Dns::Submit(std::unique_ptr<DnsJob> job, bool useWorker) {
    responseCounter++;
    if (useWorker && DnsThreadPool::Store() && thread) {
        {
            std::lock_guard<std::mutex> guard(thread->mutex);
            thread->pending.Append(job.release());
            RecomputeDelay(clock_ms());
        }
        thread->cond.notify_one();
        expiryTimer.Start(static_cast<unsigned>(timerDelay));
    } else {
        iomux->SetExec(this, job.release());
    }
}

void Dns::UnsuitableAddress(const char* hostName, IInstanceLog*, const char* addr, uint16_t servicePort,
                            const char* serviceName) {
    if (!hostName || !*hostName) RAISE_ASSERT("Dns::UnsuitableAddress() called without an given hostName");
    debug->printf("Dns::UnsuitableAddress hostName:%s addr:%s service:%u,%s", hostName, addr ? addr : "(null)",
                  servicePort, serviceName ? serviceName : "(null)");
    IDnsCache* store = DnsThreadPool::Store();
    if (address_literal(hostName) || !store) return;
    store->MarkUnsuitable(ascii_name(hostName).c_str(), IPaddr::from_str(addr), servicePort);
}

void Dns::RecomputeDelay(uint32_t now) {
    int32_t delay = DNS_TIMEOUT_MAX;
    for (DnsJob* j = thread->finished.first; j; j = j->next) {
        int32_t d = ms_until(j->deadline, now);
        if (d < delay) delay = d;
    }
    for (DnsJob* j = thread->pending.first; j; j = j->next) {
        if (j == thread->pending.first && thread->cancelHead) continue;
        int32_t d = ms_until(j->deadline, now);
        if (d < delay) delay = d;
    }
    timerDelay = delay < 2 ? 1 : delay;
}

// Brings a finished answer into the record store, before its request is answered from the store.
void Dns::Store(DnsJob* job) {
    IDnsCache* store = DnsThreadPool::Store();
    if (!store) return;
    const char* name = job->host.c_str();
    uint16_t port = job->servicePort;

    // Cached entries of the asked families that are all unsuitable for the port get a fresh chance.
    DnsCacheResult* chain = nullptr;
    DnsCacheResult** tail = &chain;
    if (!(job->flags & DNS_FLAG_IPV6_ONLY)) store->ListA(name, port, tail);
    if (!(job->flags & DNS_FLAG_IPV4_ONLY)) store->ListAAAA(name, port, tail);
    if (chain) {
        bool allUnsuitable = true;
        for (DnsCacheResult* r = chain; r; r = r->next)
            if (!(r->resultFlags & DNS_RESULT_UNSUITABLE)) allUnsuitable = false;
        if (allUnsuitable) store->ClearUnsuitable(name, port);
    }

    // A changed address set replaces the name's entries; a failed lookup leaves them alone.
    if (!job->addresses.empty()) {
        std::vector<IPaddr> cached;
        DnsCacheResult* all = nullptr;
        DnsCacheResult** allTail = &all;
        store->ListA(name, port, allTail);
        store->ListAAAA(name, port, allTail);
        for (DnsCacheResult* r = all; r; r = r->next) cached.push_back(r->address);
        bool changed = cached.empty();
        for (const IPaddr& a : job->addresses) {
            bool known = false;
            for (const IPaddr& c : cached) known = known || c == a;
            changed = changed || !known;
        }
        if (changed) store->RemoveName(name);
    }

    job->reportedError1 = job->gaiError1;
    job->reportedError2 = job->gaiError2;
    if (negative_answer(job->gaiError1)) {
        store->AddA(name, NEGATIVE_TTL, 0, DNS_STATUS_NAME_ERROR, IPaddr());
        store->AddAAAA(name, NEGATIVE_TTL, 0, DNS_STATUS_NAME_ERROR, IPaddr());
    }
    for (const IPaddr& a : job->addresses) {
        if (a.is_ipv4())
            store->AddA(name, DNS_TTL_MAX, 0, DNS_STATUS_OK, a);
        else
            store->AddAAAA(name, DNS_TTL_MAX, 0, DNS_STATUS_OK, a);
    }
}

// Every finished job goes through the store and on to the result stage.
void Dns::TakeFinished() {
    while (DnsThread* t = thread) {
        DnsJob* job;
        {
            std::lock_guard<std::mutex> guard(t->mutex);
            job = t->finished.first;
        }
        if (!job) break;
        if (!job->isQuery) Store(job);
        {
            std::lock_guard<std::mutex> guard(t->mutex);
            t->finished.Unlink(job);
            RecomputeDelay(clock_ms());
        }
        iomux->SetExec(this, job);
        expiryTimer.Start(static_cast<unsigned>(timerDelay));
    }
}

void Dns::IoContextNotify(bool, bool, int) {
    uint8_t buf[64];
    for (;;) {
        ssize_t n = read(pipeRead, buf, sizeof(buf));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    TakeFinished();
}

void Dns::TimerOnTimeout(DnsExpiryTimer*) {
    // Answers that came in are never thrown away for being late to the loop.
    TakeFinished();
    while (DnsThread* t = thread) {
        uint32_t now = clock_ms();
        std::unique_lock<std::mutex> lock(t->mutex);
        DnsJob* head = t->pending.first;
        if (head && !t->cancelHead && ms_until(head->deadline, now) <= 0) {
            // The worker is still busy with it: answer a copy, and let the worker drop the original.
            t->cancelHead = true;
            std::unique_ptr<DnsJob> copy = head->CopyRequest();
            lock.unlock();
            copy->sysError1 = copy->sysError2 = ETIMEDOUT;
            iomux->SetExec(this, copy.release());
            continue;
        }
        DnsJob* due = nullptr;
        for (DnsJob* j = head ? head->next : nullptr; j && !due; j = j->next)
            if (ms_until(j->deadline, now) <= 0) due = j;
        if (due) {
            t->pending.Unlink(due);
            lock.unlock();
            due->sysError1 = due->sysError2 = ETIMEDOUT;
            iomux->SetExec(this, due);
            continue;
        }
        RecomputeDelay(now);
        lock.unlock();
        expiryTimer.Start(static_cast<unsigned>(timerDelay));
        break;
    }
}

void Dns::IoExec(void* context) {
    responseCounter--;
    Answer(std::unique_ptr<DnsJob>(static_cast<DnsJob*>(context)));
}

namespace {

struct ResultRecord {
    char address[ADDRESS_TEXT_MAX + 1] = {};
    bool isIPv6 = false;
};

std::string join_addresses(const std::vector<IPaddr>& addresses, bool ipv4) {
    std::string out;
    for (const IPaddr& a : addresses) {
        if (a.is_ipv4() != ipv4) continue;
        char text[64];
        IPaddr::to_str(text, sizeof(text), &a, false);
        size_t extra = strlen(text) + (out.empty() ? 0 : 1);
        if (out.size() + extra > STORED_LIST_MAX) break;
        if (!out.empty()) out += ',';
        out += text;
    }
    return out;
}

// Adds the addresses remembered under the key, up to the first text that is no address.
void restore_addresses(const IDnsFallbackStore* fallback, IDnsCache* store, const std::string& name,
                       const std::string& key, bool ipv4) {
    char* value = fallback->Get(key.c_str());
    if (!value) return;
    char* save = nullptr;
    for (char* item = strtok_r(value, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        IPaddr a;
        if (!address_literal(item, &a)) break;
        if (ipv4)
            store->AddA(name.c_str(), DNS_TTL_MAX, 0, DNS_STATUS_OK, a);
        else
            store->AddAAAA(name.c_str(), DNS_TTL_MAX, 0, DNS_STATUS_OK, a);
    }
    free(value);
}

const char* error_text(int32_t sysError, int32_t gaiError) {
    if (sysError) return strerror(sysError);
    if (gaiError) return gai_strerror(gaiError);
    return "";
}

} // namespace

void Dns::Answer(std::unique_ptr<DnsJob> job) {
    const unsigned self = trace_id(this);
    IInstanceLog* log = job->log;
    UDns* user = job->user;

    if (job->isQuery) {
        if (log)
            ILOG(log, LOG_DNS, "Dns(%08x)::QueryResult answer:%08x length:%i", self, trace_id(job->answer.data()),
                 job->answerLength);
        if (job->answerLength < 0)
            user->DnsQueryResult(nullptr, 0);
        else
            user->DnsQueryResult(job->answer.data(), job->answerLength > static_cast<int32_t>(ANSWER_MAX)
                                                         ? static_cast<int>(ANSWER_MAX)
                                                         : job->answerLength);
        return;
    }

    const char* name = job->host.c_str();
    std::vector<ResultRecord> records(1);
    IPaddr literalAddress;
    bool literal = address_literal(name, &literalAddress);
    IDnsCache* store = DnsThreadPool::Store();
    if (literal) {
        // The name itself when it fits the record, else its canonical text.
        if (strlen(name) <= ADDRESS_TEXT_MAX)
            strcpy(records[0].address, name);
        else
            IPaddr::to_str(records[0].address, sizeof(records[0].address), &literalAddress, false);
        records[0].isIPv6 = !literalAddress.is_ipv4();
    } else if (store) {
        if ((job->flags & DNS_FLAG_SHORT_TIMEOUT) && fallbackStore) {
            std::string keyA = std::string("DNS_A_") + name, keyAAAA = std::string("DNS_AAAA_") + name;
            if (!job->addresses.empty()) {
                std::string v4 = join_addresses(job->addresses, true), v6 = join_addresses(job->addresses, false);
                if (!v4.empty()) fallbackStore->Set(keyA.c_str(), v4.c_str());
                if (!v6.empty()) fallbackStore->Set(keyAAAA.c_str(), v6.c_str());
            } else if (!negative_answer(job->gaiError1)) {
                restore_addresses(fallbackStore, store, job->host, keyA, true);
                restore_addresses(fallbackStore, store, job->host, keyAAAA, false);
            }
        }

        unsigned lookupFlags = ((job->flags & DNS_FLAG_ALL_ADDRESSES) ? DNS_LOOKUP_ALL : 0) |
                               ((job->flags & DNS_FLAG_IPV4_ONLY) ? DNS_LOOKUP_NO_AAAA : 0) |
                               ((job->flags & DNS_FLAG_AVOID_UNSUITABLE) ? DNS_LOOKUP_AVOID_UNSUITABLE : 0) |
                               ((job->flags & DNS_FLAG_IPV6_ONLY) ? DNS_LOOKUP_NO_A : 0);
        DnsCacheResult* chain = nullptr;
        job->status = store->Lookup(name, lookupFlags, job->servicePort, job->ServiceName(), chain);
        if (job->status == DNS_STATUS_OK) {
            job->sysError1 = job->sysError2 = 0;
            bool all = job->flags & DNS_FLAG_ALL_ADDRESSES;
            bool avoid = job->flags & DNS_FLAG_AVOID_UNSUITABLE;
            records.clear();
            for (DnsCacheResult* r = chain; r; r = r->next) {
                if (records.empty() && avoid && !all && (r->resultFlags & DNS_RESULT_UNSUITABLE)) break;
                ResultRecord rec;
                rec.isIPv6 = !r->address.is_ipv4();
                address_to_text(r->address, rec.address, sizeof(rec.address));
                if (!rec.address[0]) job->sysError1 = errno;
                records.push_back(rec);
                if (!all) break;
            }
            if (records.empty()) records.resize(1);
        }
        if (log && log->LogOn(LOG_DNS)) {
            log->LogWrite("DNS result %s %u %s %u", name, job->status, records[0].address, records[0].isIPv6);
            DnsCacheResult* every = nullptr;
            store->ListAll(every);
            char xml[512];
            for (DnsCacheResult* r = every; r; r = r->next) {
                r->Format(xml, sizeof(xml));
                debug->printf("dnsCache: %s", xml);
            }
        }
    }

    // From here on the user may delete this resolver: only locals are used.
    bool err1 = job->sysError1 || job->reportedError1;
    bool err2 = job->sysError2 || job->reportedError2;
    bool failed = !literal && (job->status != DNS_STATUS_OK || (err1 && err2));
    if (failed)
        debug->printf(
            "Dns(%08x)::IoExec DNS request %u for %s flags %x service:%u,%s failed %u IPv4(%i : %s) "
            "IPv6(%i : %s)",
            self, 1u, name, static_cast<unsigned>(job->flags), job->servicePort,
            job->hasServiceName ? job->serviceName.c_str() : "(null)", job->status,
            job->sysError1 ? job->sysError1 : job->reportedError1, error_text(job->sysError1, job->reportedError1),
            job->sysError2 ? job->sysError2 : job->reportedError2, error_text(job->sysError2, job->reportedError2));
    for (const ResultRecord& rec : records) {
        if (failed || !rec.address[0]) {
            if (log) ILOG(log, LOG_DNS, "Dns(%08x)::GetHostByNameResult addr:%s isIPv6:%i", self, "(null)", 0);
            user->DnsGetHostByNameResult(nullptr, false);
            if (failed) break;
            continue;
        }
        if (log) ILOG(log, LOG_DNS, "Dns(%08x)::GetHostByNameResult addr:%s isIPv6:%i", self, rec.address, rec.isIPv6);
        user->DnsGetHostByNameResult(rec.address, rec.isIPv6);
    }
}
