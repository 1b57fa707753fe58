#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The three messages of NTLM over HTTP: the negotiation (type 1), the server's challenge (type 2)
// and the answer computed from user name and password (type 3). No session key, signing or
// sealing follows; the messages only authenticate one HTTP connection.

constexpr uint32_t NTLM_NEGOTIATE_UNICODE = 0x00000001;
constexpr uint32_t NTLM_NEGOTIATE_OEM = 0x00000002;
constexpr uint32_t NTLM_REQUEST_TARGET = 0x00000004;
constexpr uint32_t NTLM_NEGOTIATE_NTLM = 0x00000200;
constexpr uint32_t NTLM_NEGOTIATE_DOMAIN_SUPPLIED = 0x00001000;
constexpr uint32_t NTLM_NEGOTIATE_WORKSTATION_SUPPLIED = 0x00002000;
constexpr uint32_t NTLM_NEGOTIATE_ALWAYS_SIGN = 0x00008000;
constexpr uint32_t NTLM_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;

// A message that cannot be read or built; what() is the text for the trace.
class NTLMError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NTLMType1Message {
public:
    // Either may be null.
    explicit NTLMType1Message(const char* domain = nullptr, const char* workstation = nullptr);
    void AddFlags(uint32_t flags);
    const uint8_t* GetData();
    size_t GetSize();

private:
    void Build();

    std::string domain;
    std::string workstation;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
    bool rebuild = true;
};

// The challenge, read from the Base64 text after "NTLM ". Throws NTLMError.
class NTLMType2Message {
public:
    explicit NTLMType2Message(const char* base64);

    uint32_t GetFlags() const { return flags; }
    const uint8_t* GetChallenge() const { return data.data() + 24; }
    const std::string& GetTargetName() const { return targetName; }
    // The target information block; false when the message names one outside its bytes.
    bool GetTargetInfo(const uint8_t** info, size_t* length) const;

private:
    void ReadTargetName();

    std::vector<uint8_t> data;
    std::string targetName;
    uint32_t flags = 0;
};

// The answer to a challenge. NTLMv2 responses when the challenge offers extended session
// security; otherwise NTLMv1 (with the LM response, which a listener can attack offline), only
// when allowV1 is set. Throws NTLMError from the constructor and from GetData/GetSize.
class NTLMType3Message {
public:
    NTLMType3Message(const char* user, const char* password, const char* domain, const char* workstation,
                     const NTLMType2Message& type2, bool allowV1 = false);

    void AddFlags(uint32_t flags);
    const uint8_t* GetData();
    size_t GetSize();

    // Fixed inputs instead of random bytes and the clock, for known-answer checks.
    void SetClientChallenge(const uint8_t challenge[8]);
    // 100-nanosecond units since 1 January 1601.
    void SetTimestamp(uint64_t timestamp);

    bool IsV2() const { return v2; }
    // MD4 of the UTF-16LE password.
    static void NtHash(const char* password, uint8_t out[16]);

private:
    void Build();
    std::vector<uint8_t> Encode(const std::string& text) const;

    const NTLMType2Message& type2;
    std::string user;
    std::string password;
    std::string domain;
    std::string workstation;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    size_t ntResponseLength = 0;
    bool rebuild = true;
    bool unicode = false;
    bool v2 = false;
    uint8_t clientChallenge[8] = {};
    uint64_t timestamp = 0;
    bool fixedTime = false;
};
