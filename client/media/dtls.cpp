/*
 * Drives one DTLS connection of a media component, from the handshake through application data and
 * alerts to closing, over datagrams and a timer that its user provides. Incoming datagrams pass
 * dtlsRecv, which filters them by source and connection and feeds them record by record to the TLS
 * instance. SendSSLData pulls out what that instance has to say, keeps it as the current flight
 * and sends it. dtlsTimeout repeats the flight until an answer or the limit comes. dtlsConnect
 * must come first, and every ending goes through Reset, which raises connection_ so that code
 * returning from a callback notices that its connection is gone.
 */
#include "client/media/dtls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/core/debug.h"
#include "client/core/secure_compare.h"

namespace {

// Type at 0, version at 1, epoch at 3, sequence number at 5 and body length at 11. The reads below
// use these offsets.
constexpr size_t RECORD_HEADER = 13;
constexpr size_t RECEIVE_BUFFER = 65535;
// The send buffer grows in multiples of this: 1300 pending bytes make it 1536.
constexpr size_t SEND_STEP = 512;
// ExtractSrtpKeys copies exactly this many bytes, and dtlsSrtpKeys hands on a buffer of the same
// size.
constexpr size_t SRTP_KEY_MATERIAL = 60;
// A longer local fingerprint is cut to this, and a remote one of any other length never matches.
constexpr size_t FINGERPRINT_SIZE = 32;
// The four content types are consecutive, which starts_with_record relies on for its range check.
constexpr uint8_t TYPE_CHANGE_CIPHER_SPEC = 20;
constexpr uint8_t TYPE_ALERT = 21;
constexpr uint8_t TYPE_HANDSHAKE = 22;
constexpr uint8_t TYPE_APPLICATION_DATA = 23;
// Handshake message types.
constexpr uint8_t CLIENT_HELLO = 1;
constexpr uint8_t SERVER_HELLO = 2;
constexpr uint8_t HELLO_VERIFY_REQUEST = 3;
constexpr uint8_t SERVER_HELLO_DONE = 14;
// Client: first flight after 20 ms, doubling, nine repeats. Server: first flight awaited 5 s.
constexpr unsigned CLIENT_FIRST_TIMEOUT = 20;
// Unanswered, the waits run 20, 40, 80 up to 10240 ms, so the connection gives up after 20460 ms
// in all. SendSSLData sets the same values for a server's handshake flights.
constexpr unsigned CLIENT_LIMIT = 9;
// In force before any flight was sent, so they also pace a server that still waits for the client.
constexpr unsigned IDLE_TIMEOUT = 1000;
constexpr unsigned IDLE_LIMIT = 4;
constexpr unsigned SERVER_FIRST_WAIT = 5000;
// The datagrams of the peer's flight kept to know it again.
constexpr size_t FLIGHT_DATAGRAMS = 8;

// Big-endian, as in the record header. The caller makes sure that both bytes are there.
unsigned read16(const uint8_t* p) {
    return unsigned(p[0]) << 8 | p[1];
}

// Whether a record of a DTLS content type that fits the datagram comes first.
bool starts_with_record(const uint8_t* data, size_t length) {
    // The length test comes first, as it makes reading the length field at 11 valid. A body length
    // of 100 needs 113 bytes in the datagram.
    return length > RECORD_HEADER && data[0] >= TYPE_CHANGE_CIPHER_SPEC && data[0] <= TYPE_APPLICATION_DATA &&
           RECORD_HEADER + read16(data + 11) <= length;
}

// What a datagram holds of the plaintext records that open a peer's part of a handshake: a
// ClientHello to a server, a HelloVerifyRequest or ServerHello (or a piece of one) to a client, or
// else an alert by which a server refuses the client's hello.
enum class Opening { NONE, MESSAGE, ALERT };

// Walks the records without changing any state. A message ends the search at once, while an alert
// is only remembered, so a hello behind an alert in the same datagram still counts as MESSAGE.
Opening opening_of(const uint8_t* data, size_t length, bool toServer) {
    Opening found = Opening::NONE;
    for (size_t at = 0; length - at > RECORD_HEADER;) {
        const uint8_t* record = data + at;
        size_t recordLength = RECORD_HEADER + read16(record + 11);
        // A record that claims more than is left ends the walk. This also keeps at from passing
        // length, so the unsigned subtraction in the loop condition can't wrap.
        if (recordLength > length - at) break;
        // Epoch 0 means plaintext. The first body byte of a later record is encrypted and says
        // nothing about the message type. Each fragment of a handshake message repeats the message
        // header, so its type can be read from any piece.
        if (read16(record + 3) == 0 && recordLength > RECORD_HEADER) {
            uint8_t type = record[RECORD_HEADER];
            if (record[0] == TYPE_HANDSHAKE &&
                (toServer ? type == CLIENT_HELLO : (type == HELLO_VERIFY_REQUEST || type == SERVER_HELLO)))
                return Opening::MESSAGE;
            if (record[0] == TYPE_ALERT && !toServer) found = Opening::ALERT;
        }
        at += recordLength;
    }
    return found;
}

// Returns null for an alert without a name here, and LogAlert then prints the number.
const char* alert_name(unsigned alert) {
    switch (alert) {
    case 0:
        return "Close notify";
    case 10:
        return "Unexpected message";
    case 20:
        return "Bad MAC";
    case 21:
        return "Decryption failed";
    case 22:
        return "Record overflow";
    case 30:
        return "Decompression failure";
    case 40:
        return "Handshake failure";
    case 42:
        return "Bad certificate";
    case 47:
        return "Illegal parameter";
    case 48:
        return "Unknown CA";
    case 49:
        return "Access denied";
    case 50:
        return "Decode error";
    case 60:
        return "Export restriction";
    case 70:
        return "Protocol version";
    case 71:
        return "Insufficient security";
    case 80:
        return "Internal error";
    case 90:
        return "User cancelled";
    default:
        return nullptr;
    }
}

// The state goes from IDLE to HANDSHAKE to CONNECTED, and each ending leads back to IDLE; a paused
// connection stays IDLE with context_ set. The object owns the TLS instance and its buffers. Mux,
// user, log and provider are plain pointers that must outlive it. The user must not delete it from
// inside a callback, as the callers read connection_ afterwards.
class Dtls final : public IDtls, public UIoExec, public USSLSocketContext {
public:
    Dtls(IIoMux* mux, UDtls* user, int component, IInstanceLog* log, ISSLProvider* provider)
        : log_(log), mux_(mux), user_(user), provider_(provider ? provider : GetSSLProvider()), component_(component),
          receive_(new uint8_t[RECEIVE_BUFFER]) {
        user_->dtlsDisabled = 0;
    }

    // The queued completion goes first, or IoExec could run on a deleted object.
    ~Dtls() override {
        mux_->CancelExec(this);
        ssl_.reset();
    }

    uint32_t State() const override { return state_; }

    // Ends a running connection and answers through dtlsInitialized before it returns. Without a
    // fingerprint the answer still comes, with null and length 0, after dtlsDisabled was set.
    void dtlsInitialize(const uint8_t* fingerprint, size_t length) override {
        Log("DTLS(%p)::dtlsInitialize fingerprint=%s", this, fingerprint && length ? "true" : "false");
        Reset();
        if (fingerprint && length) {
            user_->dtlsInitialized(component_, fingerprint, std::min(length, FINGERPRINT_SIZE));
        } else {
            Log("DTLS(%p)::Initialized DISABLED", this);
            user_->dtlsDisabled = 1;
            user_->dtlsInitialized(component_, nullptr, 0);
        }
    }

    void dtlsConnect(bool server, uint32_t options, const IPaddr& remoteAddress, uint16_t remotePort,
                     SSLSocketContext* sslContext, const uint8_t* remoteFingerprint, size_t remoteFingerprintLength,
                     bool paused) override {
        char address[64];
        IPaddr::to_str(address, sizeof(address), &remoteAddress, true);
        char peer[80];
        std::snprintf(peer, sizeof(peer), "%s:%u", address, unsigned(remotePort));
        if (log_)
            log_->LogWrite("DTLS(%p)::dtlsConnect %s options=%x fingerprintLen=%d remoteAddress=%s", this,
                           server ? "SERVER" : "CLIENT", options, int(remoteFingerprintLength), peer);
        // Must run before the fields are filled, since it clears options_ and paused_ of a
        // connection still open.
        Reset();
        server_ = server;
        context_ = sslContext;
        options_ = options;
        peerAddress_ = remoteAddress;
        peerPort_ = remotePort;
        paused_ = paused;
        // A null pointer gives an empty vector. The handshake may then complete, but is refused,
        // as 0 bytes are not FINGERPRINT_SIZE.
        remoteFingerprint_.assign(remoteFingerprint,
                                  remoteFingerprint + (remoteFingerprint ? remoteFingerprintLength : 0));
        Log("DTLS(%p)::dtlsConnect ssl context %p!", this, static_cast<void*>(sslContext));
        ssl_.reset(provider_->CreateSSLInstance(log_, server, peer, sslContext, nullptr));
        if (!ssl_) {
            Log("DTLS(%p)::dtlsConnect Failed to create ssl instance!", this);
            // A context without an instance must not stay: the other methods take context_ as the
            // sign of an open connection and then use ssl_.
            context_ = nullptr;
            return;
        }
        ssl_->SetUserData(this);
        ssl_->SetMtu(DTLS_HANDSHAKE_MTU);
        state_ = DTLS_STATE_IDLE;
        Rearm(IDLE_LIMIT, IDLE_TIMEOUT);
        sent_ = false;
        // The state stays IDLE while paused, so arriving datagrams are dropped and timeouts
        // ignored until dtlsUnpause calls Start.
        if (paused_) return;
        Start();
    }

    void dtlsUnpause() override {
        if (!context_ || !paused_) return;
        paused_ = false;
        Start();
    }

    void dtlsTimeout() override {
        Log("DTLS(%p)::dtlsTimeout state=%d cnt=%d", this, int(state_), int(count_));
        // A tick that arrives after the connection closed, or while it is paused, does nothing.
        if (!context_ || state_ == DTLS_STATE_IDLE) return;
        if (state_ == DTLS_STATE_CONNECTED) {
            // A server repeats its last flight twice more, in case it was lost.
            if (count_ > 1) return;
        } else if (count_ >= limit_) {
            CloseWith(DTLS_ERROR_TIMEOUT);
            return;
        }
        // Both are advanced before Resend, because sending starts the next timer with the new
        // timeout_. A flight first sent with 20 ms is repeated with 40 ms.
        count_++;
        timeout_ *= 2;
        Resend();
    }

    // The user hears DTLS_CLOSED, except for a paused connection, which ends without a call.
    void Close() override {
        if (!context_) return;
        CloseWith(DTLS_CLOSED);
    }

    // Ends the connection without dtlsConnectionClosed, which is the difference from Close.
    void Abort() override {
        if (!context_ && state_ == DTLS_STATE_IDLE) return;
        Log("DTLS(%p)::Abort connect context=%p", this, static_cast<void*>(context_));
        Reset();
    }

    // Data given before the handshake is done or after closing is dropped, not queued. Otherwise
    // the plaintext goes into the TLS instance and SendSSLData fetches the encrypted records.
    void sendApplicationData(const uint8_t* data, size_t length) override {
        if (state_ != DTLS_STATE_CONNECTED || !context_) {
            Log("DTLS(%p)::sendApplicationData Write ApplicationData FAILED (wrong state)", this);
            return;
        }
        Log("DTLS(%p)::sendApplicationData Write ApplicationData", this);
        int r = ssl_->WriteDecoded(data, length);
        if (r > 0)
            SendSSLData();
        else if (r < 0)
            Log("DTLS(%08x,%08x)::SSLSend ssl->WriteEncoded() failed", trace_id(this), trace_id(ssl_.get()));
    }

    bool dtlsRecv(const uint8_t* data, size_t length, const IPaddr& address, uint16_t port) override {
        bool match = associated_ && address == associatedAddress_ && port == associatedPort_;
        Log("DTLS(%p)::dtlsRecv len=%d context=%p associated=%d associatedPort=%d ssl=%p context=%p match=%d,%d", this,
            int(length), static_cast<void*>(context_), associated_ ? 1 : 0, int(associatedPort_),
            static_cast<void*>(ssl_.get()), static_cast<void*>(context_), match ? 1 : 0,
            associated_ && port == associatedPort_ ? 1 : 0);
        if (!context_ || !ssl_) return false;
        if (!FromPeer(address, port)) return false;
        if (associated_ && !match) return false;
        // Cleared for each datagram, so that after the record loop it tells whether this one made
        // us send a flight.
        sent_ = false;
        if (!data || length <= RECORD_HEADER) return false;
        if (state_ == DTLS_STATE_CONNECTED && server_ && RepeatsFinalFlight(data, length)) {
            // The client repeats its last flight: our answer to it was lost, and without it the
            // client never finishes. The TLS layer has nothing new to say: ours goes again.
            Log("DTLS(%p)::dtlsRecv the client's last flight again: ours again", this);
            Resend();
            return true;
        }
        // A dropped datagram is still claimed when it looks like DTLS, so the result keeps telling
        // DTLS from other traffic.
        if (!FromThisConnection(data, length)) return starts_with_record(data, length);
        // Taken before the loop, as a record may complete the handshake. The datagram that did so
        // must still be stored as part of the peer's flight, or its repetition would not be known
        // later.
        const bool handshaking = state_ == DTLS_STATE_HANDSHAKE;
        const uint64_t connection = connection_;
        size_t offset = 0;
        int records = 0;
        // One datagram may hold several records. With bodies of 100 and 74 bytes in 200 bytes,
        // offset goes 0, 113, 200.
        while (length - offset > RECORD_HEADER) {
            const uint8_t* record = data + offset;
            uint8_t type = record[0];
            size_t recordLength = RECORD_HEADER + read16(record + 11);
            if (!starts_with_record(record, length - offset)) {
                Log("DTLS(%p)::dtlsRecv Ignore record (unexpected type %d or length %d) packetLen %d", this, int(type),
                    int(recordLength), int(length));
                // Something else at the very start means that the datagram isn't ours. Behind a
                // good record it only ends the loop, and what was taken counts.
                if (offset == 0) return false;
                break;
            }
            Log("DTLS(%p)::dtlsRecv proc record version=%x type=%d length=%d packetLen=%d state=%d recordCount=%d",
                this, read16(record + 1), int(type), int(recordLength), int(length), int(state_), records);
            int taken = ssl_->WriteEncoded(record, recordLength);
            // The instance has to take a record whole. After a partial write the rest would be
            // read as the start of the next record, so the connection is closed.
            if (taken < 0 || size_t(taken) < recordLength) {
                Log("DTLS(%p)::dtlsRecv number of ssl->WriteEncoded() bytes is %u bytes, but should be %u", this,
                    unsigned(taken < 0 ? 0 : taken), unsigned(recordLength));
                Log("DTLS(%p)::dtlsRecv closing connection because of data inconsistency", this);
                CloseWith(DTLS_ERROR_RECEIVE);
                return true;
            }
            Log("DTLS(%p)::dtlsRecv proc record len %d res %d state %d", this, int(recordLength), taken, int(state_));
            // The state is read anew for each record: when one completes the handshake, the next
            // in the same datagram goes to the branches for a connected state.
            if (state_ == DTLS_STATE_HANDSHAKE) {
                if (type == TYPE_HANDSHAKE) ParseRxHandshake(record, recordLength);
                // The record just parsed may have set associated_. The source is stored at once,
                // and from the next datagram on any other source is refused.
                if (associated_) {
                    associatedAddress_ = address;
                    associatedPort_ = port;
                }
                DoHandshake();
            } else if (type == TYPE_APPLICATION_DATA) {
                ReadSSLData();
            } else if (type == TYPE_ALERT) {
                ReadAlert(record, recordLength);
            } else if (type == TYPE_CHANGE_CIPHER_SPEC) {
                ReadChangeCipherSpec();
            }
            if (connection != connection_ || !context_) return true; // closed meanwhile
            offset += recordLength;
            records++;
        }
        if (handshaking) {
            // What the peer sent since our last flight is its flight, which ours answered
            // when we sent one now.
            if (flightIn_.size() >= FLIGHT_DATAGRAMS) flightIn_.erase(flightIn_.begin());
            flightIn_.emplace_back(data, data + length);
            // A client's last flight may come in two datagrams. The first draws no answer and
            // waits in flightIn_; the second makes us send, and both move to lastFlightIn_. Either
            // one arriving again is then recognised.
            if (sent_) {
                lastFlightIn_ = std::move(flightIn_);
                flightIn_.clear();
            }
        }
        if (state_ == DTLS_STATE_HANDSHAKE) {
            if (!sent_) {
                Log("DTLS(%p)::dtlsRecv no data sent after handshake message handshakeMsgRxLen=%d", this,
                    int(lastReceived_.size()));
                // The peer repeated its flight and the TLS layer had nothing new: ours was lost.
                if (lastReceived_.size() == length && std::memcmp(lastReceived_.data(), data, length) == 0) {
                    Resend();
                    return true;
                }
            }
            // Only the latest datagram is kept, so a repeat is noticed when it equals the one just
            // before it. Resending leaves it in place, and a further repeat matches too.
            lastReceived_.assign(data, data + length);
        }
        return true;
    }

    // The TLS layer's report at handshake completion, from inside Handshake(): kept until the call
    // returns, so a failed check never deletes the instance under its own feet.
    void ExtractSrtpKeys(const uint8_t* keys, const char* profile, const uint8_t* peerFingerprint) override {
        Log("DTLS(%p)::ExtractSrtpKeys to user=%p", this, static_cast<void*>(user_));
        keysReported_ = true;
        std::memcpy(keys_, keys, SRTP_KEY_MATERIAL);
        // An empty profile and an absent one are kept apart by hasProfile_, as the user gets null
        // for the latter.
        profile_ = profile ? profile : "";
        hasProfile_ = profile != nullptr;
        // A missing peer digest or a signalled fingerprint of the wrong length counts as a
        // mismatch, never as nothing to check.
        fingerprintMatches_ =
            peerFingerprint && remoteFingerprint_.size() == FINGERPRINT_SIZE &&
            secure_equal(peerFingerprint, FINGERPRINT_SIZE, remoteFingerprint_.data(), FINGERPRINT_SIZE);
    }

    // The mux runs this after DoHandshake queued it. Reset cancels it, so a connection closed in
    // between is not reported as connected.
    void IoExec(void*) override { user_->dtlsConnected(component_); }

private:
    // For detail lines, written only while LOG_DTLS is on. The arguments are evaluated either way
    // and must be valid with logging off as well.
    template <typename... Args>
    void Log(const char* format, Args... args) const {
        if (log_ && log_->LogOn(LOG_DTLS)) log_->LogWrite(format, args...);
    }

    // The peer's earlier connection on the same ports may still send (a server repeats its last
    // flight after completion; datagrams are under way when both sides start anew). Its records
    // carry the message numbers of the new handshake, so the TLS layer would take them for the new
    // ones and fail or stall on them. Until the peer's first flight of this connection arrived
    // nothing else can be its (bar a refusal); a lost first datagram of a flight costs nothing
    // here, as the whole flight is sent again. A paused connection has sent nothing to answer.
    bool FromThisConnection(const uint8_t* data, size_t length) {
        if (state_ == DTLS_STATE_HANDSHAKE && !peerHeard_) {
            Opening opening = opening_of(data, length, server_);
            // A refusal passes to the TLS layer but doesn't count as the peer's first flight, so
            // the filter stays on after it.
            peerHeard_ = opening == Opening::MESSAGE;
            if (opening != Opening::NONE) return true;
        } else if (state_ != DTLS_STATE_IDLE) {
            return true;
        }
        Log("DTLS(%p)::dtlsRecv dropped: not of this connection (state=%d)", this, int(state_));
        return false;
    }

    // Bound to the peer (option 4, the selected pair's address and port known), a datagram from
    // anywhere else is a stranger's, whatever the state: one forged hello would end the handshake.
    bool FromPeer(const IPaddr& address, uint16_t port) {
        // Without the option or a known port every source passes.
        if (!(options_ & DTLS_OPTION_BIND_PEER) || !peerPort_ || (address == peerAddress_ && port == peerPort_))
            return true;
        // Not reset between connections, so it counts over the life of the object.
        strangers_++;
        if (log_ && log_->LogOn(LOG_DTLS)) {
            char text[64];
            IPaddr::to_str(text, sizeof(text), &address);
            log_->LogWrite("DTLS(%p)::dtlsRecv dropped datagram %u from %s:%u, not the peer", static_cast<void*>(this),
                           unsigned(strangers_), text, unsigned(port));
        }
        return false;
    }

    // Compares whole datagrams byte for byte, which finds a repeat that was sent again unchanged,
    // as Resend does on this side.
    bool RepeatsFinalFlight(const uint8_t* data, size_t length) const {
        for (const auto& d : lastFlightIn_)
            if (d.size() == length && std::memcmp(d.data(), data, length) == 0) return true;
        return false;
    }

    // Sets the counters only. The timer itself is started by whoever sends or waits.
    void Rearm(unsigned limit, unsigned timeout) {
        count_ = 0;
        limit_ = limit;
        timeout_ = timeout;
    }

    void Start() {
        state_ = DTLS_STATE_HANDSHAKE;
        if (server_) {
            // The server sends nothing yet. With the idle values and an empty flights_, the waits
            // are 5, 2, 4, 8 and 16 s, so a client that never appears ends the connection after 35
            // s.
            user_->dtlsTimerStart(component_, SERVER_FIRST_WAIT);
            return;
        }
        flights_.clear();
        Rearm(CLIENT_LIMIT, CLIENT_FIRST_TIMEOUT);
        const uint64_t connection = connection_;
        DoHandshake();
        // The handshake call may have closed the connection, and then no timer may be left running
        // for it. It also covers a first step that produced no output and so started none.
        if (connection == connection_ && context_ && !paused_) user_->dtlsTimerStart(component_, timeout_);
    }

    void Reset() {
        // The clearing and the timer stop happen once per connection; a second Reset skips them.
        // The instance dies here, so whoever is further up the call stack must not touch ssl_
        // again.
        if (context_) {
            context_ = nullptr;
            ssl_.reset();
            paused_ = false;
            associated_ = false;
            options_ = 0;
            associatedAddress_ = IPaddr();
            associatedPort_ = 0;
            cookie_.clear();
            lastReceived_.clear();
            flights_.clear();
            flightIn_.clear();
            lastFlightIn_.clear();
            Rearm(IDLE_LIMIT, IDLE_TIMEOUT);
            ForgetKeys();
            user_->dtlsTimerStop(component_);
        }
        // A completion not yet reported belongs to the connection that ends here.
        mux_->CancelExec(this);
        // Raised on every reset, open or not. A callback may close this connection and open
        // another, and context_ would be set again; only the number shows the change.
        connection_++;
        state_ = DTLS_STATE_IDLE;
        peerHeard_ = false;
    }

    void ForgetKeys() {
        // Written through volatile, so the compiler can't drop the clearing as a store nobody
        // reads.
        volatile uint8_t* k = keys_;
        for (size_t i = 0; i < SRTP_KEY_MATERIAL; i++) k[i] = 0;
        keysReported_ = false;
        fingerprintMatches_ = false;
    }

    // The state is read before Reset overwrites it. The user is told last, when everything is
    // cleared, so it may call dtlsConnect from the callback.
    void CloseWith(unsigned error) {
        Log("DTLS(%p)::Close error=%d", this, int(error));
        uint32_t before = state_;
        Reset();
        if (before != DTLS_STATE_IDLE) user_->dtlsConnectionClosed(component_, error);
    }

    void DoHandshake() {
        Log("DTLS(%p)::DoSSLHandshake", this);
        const uint64_t connection = connection_;
        int r = ssl_->Handshake();
        // Not done yet: what the TLS layer produced goes out, and the next record or timeout
        // carries on. These codes are tested before r < 0, so their sign doesn't matter.
        if (r == OP_SSL_NEED_READ || r == OP_SSL_NEED_WRITE) {
            SendSSLData();
            return;
        }
        if (r < 0) {
            CloseWith(DTLS_ERROR_HANDSHAKE);
            return;
        }
        // Must run while the state is still HANDSHAKE, as only then SendSSLData stores the output
        // as a flight. A server needs that flight later to answer a client that repeats its own.
        SendSSLData();
        if (connection != connection_ || !context_) return;
        // No keys before the peer's certificate is the one signalled; a handshake that reported
        // nothing has checked nothing.
        if (!keysReported_ || !fingerprintMatches_) {
            Log("DTLS(%p)::DoSSLHandshake peer certificate does not match the fingerprint (reported=%d)", this,
                keysReported_ ? 1 : 0);
            CloseWith(DTLS_ERROR_HANDSHAKE);
            return;
        }
        if (log_) log_->LogWrite("DTLS(%p)::DoSSLHandshake Done!", this);
        state_ = DTLS_STATE_CONNECTED;
        // In a full handshake the server speaks last. The client's completion shows that its own
        // flight arrived, so it has nothing to repeat. The server can't know that about its last
        // flight and keeps both flight and timer.
        if (!server_) {
            flights_.clear();
            Rearm(IDLE_LIMIT, IDLE_TIMEOUT);
            user_->dtlsTimerStop(component_);
        }
        mux_->SetExec(this, nullptr);
        ssl_->SetMtu(DTLS_APPLICATION_MTU);
        lastReceived_.clear();
        uint8_t keys[SRTP_KEY_MATERIAL];
        std::memcpy(keys, keys_, sizeof(keys));
        std::string profile = profile_;
        bool hasProfile = hasProfile_;
        // The members are wiped before the callback, which may close or restart the connection.
        // The local copy serves the call and is wiped after it.
        ForgetKeys();
        user_->dtlsSrtpKeys(component_, keys, hasProfile ? profile.c_str() : nullptr);
        volatile uint8_t* k = keys;
        for (size_t i = 0; i < sizeof(keys); i++) k[i] = 0;
    }

    void SendSSLData() {
        Log("DTLS(%p)::SendSSLData state=%d", this, int(state_));
        int pending = ssl_->EncodedPending();
        if (pending > 0 && size_t(pending) > send_.size())
            send_.resize((size_t(pending) + SEND_STEP - 1) / SEND_STEP * SEND_STEP);
        // The read happens even with nothing pending, because its result also tells a close or an
        // error.
        if (send_.empty()) send_.resize(SEND_STEP);
        int n = ssl_->ReadEncoded(send_.data(), send_.size());
        if (n == OP_SSL_CLOSE) {
            Log("DTLS(%p)::SendSSLData OP_SSL_CLOSE", this);
            CloseWith(DTLS_ERROR_SSL_CLOSED);
            return;
        }
        if (n == OP_SSL_ERROR) {
            Log("DTLS(%p)::SendSSLData OP_SSL_ERROR ssl->ReadEncoded() failed", this);
            CloseWith(DTLS_ERROR_SEND);
            return;
        }
        if (n <= 0) {
            Log("DTLS(%p)::SendSSLData ReadEncoded %d queue %d", this, n, pending);
            return;
        }
        size_t length = size_t(n);
        if (length > RECORD_HEADER && send_[0] == TYPE_HANDSHAKE) ParseTxHandshake(send_.data(), length);
        // New handshake output replaces the flight before it and starts the count afresh, as it
        // shows that the handshake moved on. Output of a connected instance is neither stored nor
        // repeated.
        if (state_ == DTLS_STATE_HANDSHAKE) {
            flights_.clear();
            Rearm(CLIENT_LIMIT, CLIENT_FIRST_TIMEOUT);
            flights_.emplace_back(send_.begin(), send_.begin() + long(length));
            sent_ = true;
        }
        SendChunks(send_.data(), length);
    }

    // Handshake output goes out in datagrams of whole records, at most 1180 bytes each; anything
    // else as it is.
    void SendChunks(const uint8_t* data, size_t length) {
        // Reads the first byte unchecked, so length must be at least 1. The first record decides
        // for the whole output, and records of other types behind a handshake record are grouped
        // with it.
        if (data[0] != TYPE_HANDSHAKE) {
            user_->dtlsSend(component_, data, length);
            return;
        }
        size_t start = 0, offset = 0;
        while (offset < length) {
            size_t record = length - offset;
            // A header that promises more than is left is cut at the end of the data.
            if (record >= RECORD_HEADER) record = std::min(record, RECORD_HEADER + read16(data + offset + 11));
            Log("DTLS(%p)::SendSSLDataChunks version=%x type=%d dOff=%d recordLen=%d rLen=%d", this,
                record >= 3 ? read16(data + offset + 1) : 0u, int(data[offset]), int(offset), int(record), int(length));
            // Records of 600, 500 and 300 bytes go out as 1100 and 300, since 1400 is over the
            // limit. A single record above the limit is sent whole, as offset equals start then.
            if (offset > start && offset + record - start > DTLS_HANDSHAKE_MTU) {
                user_->dtlsSend(component_, data + start, offset - start);
                start = offset;
            }
            offset += record;
        }
        if (offset > start) user_->dtlsSend(component_, data + start, offset - start);
        user_->dtlsTimerStart(component_, timeout_);
    }

    void Resend() {
        const uint64_t connection = connection_;
        for (const auto& flight : flights_) {
            SendChunks(flight.data(), flight.size());
            // A callback that closed the connection also emptied flights_, so the loop must not go
            // on.
            if (connection != connection_) return;
        }
        // With nothing to repeat the timer still has to run on, or the count would never reach its
        // limit.
        if (flights_.empty()) user_->dtlsTimerStart(component_, timeout_);
    }

    // An outgoing HelloVerifyRequest: the cookie the client must bring back.
    void ParseTxHandshake(const uint8_t* record, size_t length) {
        // The 12-byte message header and 2 version bytes come before the cookie length at 14. With
        // a cookie of 20 bytes the record needs 13 + 15 + 20 = 48 bytes.
        if (length < RECORD_HEADER + 12 + 3 || record[RECORD_HEADER] != HELLO_VERIFY_REQUEST) return;
        const uint8_t* message = record + RECORD_HEADER;
        size_t cookieLength = message[14];
        Log("DTLS(%p)::ParseTxHelloVerifyRequest cookieLen=%d len=%d", this, int(cookieLength), int(length));
        if (RECORD_HEADER + 15 + cookieLength <= length) cookie_.assign(message + 15, message + 15 + cookieLength);
    }

    // Decides when the peer's address is fixed: for a client at ServerHelloDone, for a server when
    // the hello brings back the cookie sent earlier. Too short or other messages change nothing
    // here, and the TLS layer judges them.
    void ParseRxHandshake(const uint8_t* record, size_t length) {
        if (length < RECORD_HEADER + 12) return;
        const uint8_t* message = record + RECORD_HEADER;
        size_t messageLength = length - RECORD_HEADER;
        Log("DTLS(%p)::ParseRxHandshakeMessage version=%x type=%d recordLen=%d", this, read16(record + 1),
            int(message[0]), int(length));
        if (message[0] == SERVER_HELLO_DONE) {
            Log("DTLS(%p)::ParseRxServerHelloDone", this);
            associated_ = true;
        } else if (message[0] == CLIENT_HELLO && messageLength >= 47) {
            // Header 12, version 2 and random 32 put the session length at 46. With an empty
            // session the cookie length is at 47 and a 20-byte cookie at 48 to 67, so the message
            // needs 68 bytes.
            size_t sessionLength = message[46];
            size_t cookieAt = 47 + sessionLength;
            size_t received = cookieAt < messageLength ? message[cookieAt] : 0;
            if (!cookie_.empty() && received == cookie_.size() && cookieAt + 1 + received <= messageLength) {
                if (std::memcmp(message + cookieAt + 1, cookie_.data(), received) == 0)
                    associated_ = true;
                else
                    Log("DTLS(%p)::ParseRxClientHello failed to check cookie cookieLen=%d", this, int(received));
            }
            Log("DTLS(%p)::ParseRxClientHello cookieLen=%d rxCookieLen=%d len=%d associated=%d", this,
                int(cookie_.size()), int(received), int(length), associated_ ? 1 : 0);
        }
    }

    void ReadSSLData() {
        Log("DTLS(%p)::ReadSSLData", this);
        int r = ssl_->ReadDecoded(receive_.get(), RECEIVE_BUFFER);
        if (r > 0) {
            // The filled buffer itself goes to the user, without a copy. The new one is in place
            // before the callback, so receive_ is never null when the user calls back in.
            std::unique_ptr<uint8_t[]> data = std::move(receive_);
            receive_.reset(new uint8_t[RECEIVE_BUFFER]);
            user_->DtlsRecvApplicationData(component_, std::move(data), size_t(r));
        } else if (r == OP_SSL_NEED_READ) {
            Log("DTLS(%p)::ReadSSLData OP_SSL_NEED_READ", this);
        } else if (r == OP_SSL_ERROR) {
            Log("DTLS(%p)::ReadSSLData ssl->ReadDecoded() failed", this);
            CloseWith(DTLS_ERROR_RECEIVE);
        } else if (r == OP_SSL_CLOSE) {
            CloseWith(DTLS_ERROR_SSL_CLOSED);
        } else {
            Log("DTLS(%p)::ReadSSLData result %d", this, r);
        }
    }

    // After the handshake alerts are encrypted: the TLS layer tells a close_notify (the peer
    // closed) and a fatal alert (an error) apart; a warning it only notes.
    void ReadAlert(const uint8_t* record, size_t length) {
        size_t body = length - RECORD_HEADER;
        Log("DTLS(%p)::ReadAlert len:%d", this, int(body));
        unsigned epoch = read16(record + 3);
        // In plaintext the level and alert are read straight from the record. Alert 0 closes
        // normally whatever its level; level 2 with alert 40 closes with DTLS_ERROR_ALERT; other
        // warnings are only logged.
        if (epoch == 0) {
            if (body < 2) {
                Log("DTLS(%p)::ReadAlert FAILED len=%d", this, int(body));
                return;
            }
            unsigned level = record[RECORD_HEADER], alert = record[RECORD_HEADER + 1];
            LogAlert(alert, level);
            if (alert == 0)
                CloseWith(DTLS_CLOSED);
            else if (level == 2)
                CloseWith(DTLS_ERROR_ALERT);
            return;
        }
        uint8_t scratch[64];
        int r = ssl_->ReadDecoded(scratch, sizeof(scratch));
        if (r == OP_SSL_CLOSE) {
            LogAlert(0, 1);
            CloseWith(DTLS_CLOSED);
        } else if (r == OP_SSL_ERROR) {
            Log("DTLS(%p)::ReadAlert type=%s level=%s", this, "TLS alert", "FATAL");
            CloseWith(DTLS_ERROR_ALERT);
        } else if (r > 0) {
            // Application data that waited behind the alert.
            std::unique_ptr<uint8_t[]> data(new uint8_t[size_t(r)]);
            std::memcpy(data.get(), scratch, size_t(r));
            user_->DtlsRecvApplicationData(component_, std::move(data), size_t(r));
        } else {
            Log("DTLS(%p)::ReadAlert type=%s level=%s", this, "TLS alert", "WARNING");
        }
    }

    void LogAlert(unsigned alert, unsigned level) {
        if (!log_ || !log_->LogOn(LOG_DTLS)) return;
        char other[32];
        const char* name = alert_name(alert);
        if (!name) {
            std::snprintf(other, sizeof(other), "TLS alert %u", alert);
            name = other;
        }
        log_->LogWrite("DTLS(%p)::ReadAlert type=%s level=%s", static_cast<void*>(this), name,
                       level == 2 ? "FATAL" : "WARNING");
    }

    // Lets the TLS layer process the record. Only a close ends the connection here; an error is
    // logged and the connection stays open, unlike in ReadSSLData.
    void ReadChangeCipherSpec() {
        Log("DTLS(%p)::ReadChangeCipherSpec", this);
        uint8_t scratch[64];
        int r = ssl_->ReadDecoded(scratch, sizeof(scratch));
        if (r == OP_SSL_CLOSE) {
            Log("DTLS(%p)::ReadChangeCipherSpec OP_SSL_CLOSE", this);
            CloseWith(DTLS_ERROR_SSL_CLOSED);
        } else if (r == OP_SSL_ERROR) {
            Log("DTLS(%p)::ReadChangeCipherSpec ssl->ReadDecoded() failed", this);
        } else if (r == OP_SSL_NEED_READ) {
            Log("DTLS(%p)::ReadChangeCipherSpec OP_SSL_NEED_READ", this);
        } else if (r > 0 && scratch[0] != 1) {
            Log("DTLS(%p)::ReadChangeCipherSpec FAILED len=%d", this, r);
        } else if (r > 0) {
            Log("DTLS(%p)::ReadChangeCipherSpec (A try change cipher spec should be implemented...)", this);
        }
    }

    // May be null, so each use checks it.
    IInstanceLog* log_;
    IIoMux* mux_;
    UDtls* user_;
    ISSLProvider* provider_;
    const int component_;
    // Not null exactly while a connection is open, paused ones included.
    SSLSocketContext* context_ = nullptr;
    std::unique_ptr<ISSLInstance> ssl_;
    bool server_ = false;
    uint32_t state_ = DTLS_STATE_IDLE;
    bool paused_ = false;
    uint32_t options_ = 0;
    IPaddr peerAddress_;
    uint16_t peerPort_ = 0;
    uint32_t strangers_ = 0; // datagrams dropped for their source
    // The peer's source address is fixed, and datagrams from elsewhere are refused.
    bool associated_ = false;
    IPaddr associatedAddress_;
    uint16_t associatedPort_ = 0;
    std::vector<uint8_t> cookie_;
    std::vector<uint8_t> lastReceived_;
    // Repeats made since the last Rearm; the connection ends when a timeout finds it at limit_.
    unsigned count_ = 0;
    unsigned limit_ = IDLE_LIMIT;
    unsigned timeout_ = IDLE_TIMEOUT;
    // Our latest handshake output, kept as it was sent for Resend.
    std::vector<std::vector<uint8_t>> flights_;
    // The peer's datagrams since our last flight, and those our last flight answered.
    std::vector<std::vector<uint8_t>> flightIn_, lastFlightIn_;
    bool sent_ = false;
    // The peer's first flight of this connection arrived.
    bool peerHeard_ = false;
    // Grows to the largest output so far and is reused.
    std::vector<uint8_t> send_;
    std::unique_ptr<uint8_t[]> receive_;
    std::vector<uint8_t> remoteFingerprint_;
    // Counts connections, so a callback that closed ours is noticed on return.
    uint64_t connection_ = 0;
    bool keysReported_ = false;
    bool fingerprintMatches_ = false;
    bool hasProfile_ = false;
    uint8_t keys_[SRTP_KEY_MATERIAL] = {};
    std::string profile_;
};

} // namespace

// Log and provider may be null, and without a provider the one from GetSSLProvider serves. Mux and
// user are used unchecked.
std::unique_ptr<IDtls> IDtls::Create(IIoMux* mux, UDtls* user, int component, IInstanceLog* log,
                                     ISSLProvider* provider) {
    return std::make_unique<Dtls>(mux, user, component, log, provider);
}
