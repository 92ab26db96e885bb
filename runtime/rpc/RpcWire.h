#pragma once
// The pieces of the wire format described in rpc.h: the per-user secret,
// hello messages, frame tags and socket reads and writes with a deadline.
// Used by the client and the server, and by tests that speak the protocol by
// hand.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rpc::wire {

using Clock = std::chrono::steady_clock;
// No deadline.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

constexpr char kMagic[4] = {'C', 'V', 'R', 'P'};
constexpr uint8_t kVersion = 2;
constexpr size_t kNonceBytes = 16;
constexpr size_t kTagBytes = 32;
constexpr size_t kKeyBytes = 32;
constexpr size_t kClientHelloBytes = 4 + 1 + kNonceBytes;
constexpr size_t kServerHelloBytes = 4 + 1 + kNonceBytes + kTagBytes;
constexpr uint8_t kStatusAnswer = 0;
constexpr uint8_t kStatusRefused = 1;
// An answer after which the server closes the connection (it did not read
// the whole request, e.g. one above its size limit).
constexpr uint8_t kStatusAnswerThenClose = 2;

using Key = std::array<uint8_t, kKeyBytes>;
using Nonce = std::array<uint8_t, kNonceBytes>;
using Tag = std::array<uint8_t, kTagBytes>;

// The per-user secret from "rpc.key" in win32::RuntimeDir(), created with
// 32 random bytes (mode 0600) when missing. Several processes may create it
// at once: the file appears whole or not at all, and everyone ends up with
// the same bytes. Empty when it cannot be had (logged).
std::optional<Key> LoadKey();

// The file LoadKey reads.
std::string KeyPath();

bool RandomNonce(Nonce& out);

std::string ClientHello(const Nonce& nc);
// Reads the nonce out of a client hello; false when the bytes are not one.
bool ParseClientHello(const std::string& bytes, Nonce& nc);

Tag ServerProof(const Key& key, const Nonce& nc, const Nonce& ns);
std::string ServerHello(const Key& key, const Nonce& nc, const Nonce& ns);
// Checks the server's hello against the client's nonce; fills `ns`.
bool CheckServerHello(const Key& key, const Nonce& nc, const std::string& bytes, Nonce& ns);

// A request travels as a head and a body, each with its own tag, so that the
// server can check who is calling before it reads (or keeps) a byte of the
// body: a peer without the secret gets at most kClientHelloBytes plus
// kMaxHeadBytes read.
constexpr size_t kHeadFixedBytes = 2 + 4 + kTagBytes;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxHeadBytes = kHeadFixedBytes + kMaxNameBytes;

Tag HeadTag(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& name,
            uint32_t body_length);
Tag BodyTag(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& body);
// The head of a request: name length, body length, head tag, name.
std::string RequestHead(const Tag& head_tag, const std::string& name, uint32_t body_length);
// The whole request with both tags. Empty when the name is empty or longer
// than kMaxNameBytes, or the body longer than kMaxFrameBytes.
std::string RequestFrame(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& name,
                         const std::string& body);

// Collects the bytes of one request head, from a socket that may deliver
// them a few at a time.
class HeadReader {
 public:
  // Bytes still needed; 0 once the head is complete.
  size_t Missing() const;
  // Takes at most Missing() bytes. False when the bytes cannot be a head
  // (an empty name, or one longer than kMaxNameBytes).
  bool Take(const char* data, size_t n);
  bool Complete() const { return Missing() == 0; }
  void Reset() { bytes_.clear(); }

  // Valid once complete.
  std::string Name() const;
  uint32_t BodyLength() const;
  Tag HeadTagOf() const;
  bool TagValid(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq) const;

 private:
  size_t NameLength() const;
  std::string bytes_;
};

// Reads one head with blocking waits; false on EOF, error, time-out or bytes
// that cannot be a head.
bool RecvHead(int fd, HeadReader& head, Clock::time_point deadline);
// The same for a head of which some bytes were taken already.
bool RecvRestOfHead(int fd, HeadReader& head, Clock::time_point deadline);

std::string ResponseFrame(uint8_t status, const std::string& body);

bool TagsEqual(const Tag& a, const Tag& b);

void PutU32(std::string& out, uint32_t v);
uint32_t GetU32(const char* p);

// Socket helpers. Every call gives up at the deadline; they retry on EINTR
// and never raise SIGPIPE.
bool SendAll(int fd, const std::string& data, Clock::time_point deadline);
// Like SendAll, but stops early (and sets `answered`) when the peer starts
// answering before it took everything: a server refuses a request it will
// not read by answering at once.
bool SendRequest(int fd, std::string_view data, Clock::time_point deadline, bool& answered);
bool RecvExact(int fd, size_t n, std::string& out, Clock::time_point deadline);
// Like RecvExact, for a length that is already authenticated: the buffer is
// sized once.
bool RecvKnown(int fd, size_t n, std::string& out, Clock::time_point deadline);
// Like RecvKnown, keeping the bytes `out` already holds as the first ones:
// reads until `out` holds `n` bytes. The buffer grows with the bytes that
// arrive.
bool RecvRest(int fd, size_t n, std::string& out, Clock::time_point deadline);
// Reads one length-prefixed frame; false on EOF, error, time-out or a length
// above kMaxFrameBytes. The buffer grows with the bytes that arrive.
bool RecvFrame(int fd, std::string& payload, Clock::time_point deadline);
// Reads the answer to a request just sent: waits for it, then takes as much
// as has arrived in one read (a small answer comes whole: one wait and one
// read). Bytes that came after the frame set `trailing` (the connection then
// cannot carry another call). Otherwise as RecvFrame.
bool RecvAnswerFrame(int fd, std::string& payload, Clock::time_point deadline, bool& trailing);
// Connects to 127.0.0.1:tcp_port; -1 on failure or time-out.
int ConnectLoopback(uint16_t tcp_port, Clock::time_point deadline);

// A deadline `seconds` from now; kNoDeadline when seconds <= 0.
Clock::time_point DeadlineIn(int seconds);

}  // namespace rpc::wire
