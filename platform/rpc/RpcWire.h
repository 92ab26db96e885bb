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

namespace rpc::wire {

using Clock = std::chrono::steady_clock;
// No deadline.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

constexpr char kMagic[4] = {'C', 'V', 'R', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kNonceBytes = 16;
constexpr size_t kTagBytes = 32;
constexpr size_t kKeyBytes = 32;
constexpr size_t kClientHelloBytes = 4 + 1 + kNonceBytes;
constexpr size_t kServerHelloBytes = 4 + 1 + kNonceBytes + kTagBytes;
constexpr uint8_t kStatusAnswer = 0;
constexpr uint8_t kStatusRefused = 1;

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

Tag RequestTag(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq,
               const std::string& name, const std::string& body);
// The whole request frame, length prefix included. Empty when the name or
// the frame is too long.
std::string RequestFrame(const Tag& tag, const std::string& name, const std::string& body);
// Splits the payload of a request frame (what follows the length).
bool ParseRequest(const std::string& payload, Tag& tag, std::string& name, std::string& body);

std::string ResponseFrame(uint8_t status, const std::string& body);

bool TagsEqual(const Tag& a, const Tag& b);

void PutU32(std::string& out, uint32_t v);
uint32_t GetU32(const char* p);

// Socket helpers. Every call gives up at the deadline; they retry on EINTR
// and never raise SIGPIPE.
bool SendAll(int fd, const std::string& data, Clock::time_point deadline);
bool RecvExact(int fd, size_t n, std::string& out, Clock::time_point deadline);
// Reads one length-prefixed frame; false on EOF, error, time-out or a length
// above kMaxFrameBytes.
bool RecvFrame(int fd, std::string& payload, Clock::time_point deadline);
// Connects to 127.0.0.1:tcp_port; -1 on failure or time-out.
int ConnectLoopback(uint16_t tcp_port, Clock::time_point deadline);

// A deadline `seconds` from now; kNoDeadline when seconds <= 0.
Clock::time_point DeadlineIn(int seconds);

}  // namespace rpc::wire
