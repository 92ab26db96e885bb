// OpenSSL 3 marks its low-level digest calls deprecated; they are the only
// ones whose state is a plain value, which a keyed HMAC state is copied from
// for every tag.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "rpc/RpcWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "LogTools.h"
#include "rpc/rpc.h"
#include "win32/Guid.h"
#include "win32/NamedLock.h"
#include "win32/ProgramHome.h"

namespace rpc::wire {

namespace {

// The name is appended straight to a folder string in KeyPath and LoadKey, so that folder must
// already end in a separator.
const char kKeyFile[] = "rpc.key";

// Missing and Damaged make LoadKey write a new key. Foreign and Error make it give up and leave
// whatever is at the path untouched.
enum class KeyRead { Ok, Missing, Damaged, Foreign, Error };

// Fills `key` only when the result is Ok; a short read can leave some bytes changed. The checks
// run on the open descriptor rather than the path, so the file that was checked is also the file
// that is read.
KeyRead ReadKeyFile(const std::string& path, Key& key) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. That ends as
  // Error, not Missing, so no new key is written over the link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Error;
  struct stat st {};
  KeyRead result = KeyRead::Ok;
  if (::fstat(fd, &st) != 0) {
    result = KeyRead::Error;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    result = KeyRead::Foreign;
  } else if (st.st_size != static_cast<off_t>(kKeyBytes)) {
    // Any other length, an empty file included, counts as damage that LoadKey may repair.
    result = KeyRead::Damaged;
  } else {
    // A read may deliver fewer bytes than asked for, so the loop gathers them. End of file or a
    // read error stops it early, and the count check below turns that into Damaged.
    size_t got = 0;
    while (got < kKeyBytes) {
      ssize_t n = ::read(fd, key.data() + got, kKeyBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != kKeyBytes) result = KeyRead::Damaged;
    // Nobody else may read the secret, whoever loosened the mode.
    else if ((st.st_mode & 077) != 0)
      ::fchmod(fd, 0600);
  }
  ::close(fd);
  return result;
}

// Writes fresh random bytes to a private temporary file and renames it over
// `path`, so readers see either no file or a whole one.
bool WriteNewKey(const std::string& path) {
  Key fresh{};
  if (!win32::RandomBytes(fresh.data(), fresh.size())) return false;
  return win32::ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()),
                                 0600) == 0;
}

// HMAC-SHA256 over `parts` in order; an all-zero tag when the library
// fails (a request is then refused rather than let through). Every request
// takes two of these on each side. Each thread keeps the SHA-256 states
// after the key's inner and outer pad for the last key it used, as plain
// values: a tag costs a copy of each and the hashing of the message, with
// no context made, looked up or allocated per tag.
Tag Mac(const Key& key, std::initializer_list<std::string_view> parts) {
  // The destructor wipes the key and both states when the thread ends, since either state is
  // enough to compute tags without the key.
  struct Keyed {
    bool valid = false;
    Key key{};
    SHA256_CTX inner{}, outer{};
    ~Keyed() {
      OPENSSL_cleanse(&inner, sizeof inner);
      OPENSSL_cleanse(&outer, sizeof outer);
      OPENSSL_cleanse(key.data(), key.size());
    }
  };
  thread_local Keyed keyed;
  // The states are rebuilt on a thread's first use, after a failed build, and when the caller
  // passes a different key. Alternating between two keys on one thread therefore rebuilds them on
  // every call.
  if (!keyed.valid || keyed.key != key) {
    constexpr size_t kBlock = 64;  // SHA-256's block; the key is shorter
    unsigned char ipad[kBlock], opad[kBlock];
    // HMAC fills the key up to the block size with zeros, then XORs each byte with 0x36 for the
    // inner pad and 0x5c for the outer.
    for (size_t i = 0; i < kBlock; ++i) {
      const unsigned char k = i < key.size() ? key[i] : 0;
      ipad[i] = static_cast<unsigned char>(k ^ 0x36);
      opad[i] = static_cast<unsigned char>(k ^ 0x5c);
    }
    keyed.valid = SHA256_Init(&keyed.inner) == 1 && SHA256_Update(&keyed.inner, ipad, kBlock) == 1 &&
                  SHA256_Init(&keyed.outer) == 1 && SHA256_Update(&keyed.outer, opad, kBlock) == 1;
    OPENSSL_cleanse(ipad, sizeof ipad);
    OPENSSL_cleanse(opad, sizeof opad);
    // The key is remembered only with states that were really built from it; `valid` stays false
    // after a failure, so the next call tries again.
    keyed.key = keyed.valid ? key : Key{};
    if (!keyed.valid) return Tag{};
  }
  // Work goes on in a copy, because finalising a context uses it up and the kept state must serve
  // the next tag.
  SHA256_CTX ctx = keyed.inner;
  bool ok = true;
  for (std::string_view part : parts) ok = ok && SHA256_Update(&ctx, part.data(), part.size()) == 1;
  unsigned char inner[SHA256_DIGEST_LENGTH];
  ok = ok && SHA256_Final(inner, &ctx) == 1;
  // The second pass hashes the inner digest on top of the outer pad, which completes the HMAC.
  ctx = keyed.outer;
  Tag t{};
  ok = ok && SHA256_Update(&ctx, inner, sizeof inner) == 1 && SHA256_Final(t.data(), &ctx) == 1;
  OPENSSL_cleanse(&ctx, sizeof ctx);
  if (!ok) return Tag{};
  return t;
}

// Most significant byte first: 258 is 0x0102 and goes out as 01 02, the order
// HeadReader::NameLength reads back.
void PutU16(std::string& out, uint16_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void PutU64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Turns an absolute deadline into poll's relative timeout: -1 waits without limit and 0 only
// looks.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  auto now = Clock::now();
  if (now >= deadline) return 0;
  // The cast rounds down, so one is added to avoid waking early: with 0.4 ms left it gives 1
  // rather than 0, which would make the callers spin until the deadline. With 2.4 ms left it gives
  // 3.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int timeout = PollTimeout(deadline);
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;  // errors and hang-ups show in the following call
    if (rc == 0) {
      // A timeout of poll is not yet proof that the deadline passed, as the wait may have been cut
      // to INT_MAX milliseconds. The clock decides, and otherwise the wait starts again.
      if (deadline != kNoDeadline && Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

// Returns an empty string when there is no runtime folder, so callers must test for that before
// using the path.
std::string KeyPath() {
  std::string dir = win32::RuntimeDir();
  return dir.empty() ? std::string() : dir + kKeyFile;
}

// Returns the shared key, creating the file on first use. Threads are serialised by the mutex and
// processes by the named lock, taken in that order. Failures are not cached, so a later call
// starts over.
std::optional<Key> LoadKey() {
  static std::mutex mutex;
  static std::string cached_path;
  static std::optional<Key> cached;

  const win32::RuntimeFolder folder = win32::CheckRuntimeDir();
  if (folder.path.empty()) {
    LOG_ERROR_LINE("rpc: no runtime folder for rpc.key: " + folder.problem);
    return std::nullopt;
  }
  const std::string path = folder.path + kKeyFile;
  std::lock_guard<std::mutex> guard(mutex);
  // A cached key is reused for as long as the path stays the same; the file is not read again, but
  // the folder check above still runs on every call.
  if (cached && cached_path == path) return cached;

  Key key{};
  KeyRead r = ReadKeyFile(path, key);
  if (r == KeyRead::Missing || r == KeyRead::Damaged) {
    // Creating or repairing happens under a lock shared by every process of
    // the user, so all of them end up with the same bytes.
    win32::NamedLock lock("rpc.key");
    win32::NamedLockGuard hold(lock);
    // Another process may have written the key while this one waited for the lock. Without this
    // second read, its fresh key would be replaced and the two would disagree.
    r = ReadKeyFile(path, key);
    if (r == KeyRead::Missing || r == KeyRead::Damaged) {
      if (r == KeyRead::Damaged) LOG_ERROR_LINE("rpc: rpc.key is damaged, making a new one");
      if (!WriteNewKey(path)) {
        LOG_ERROR_LINE("rpc: cannot create rpc.key: " + std::string(std::strerror(errno)));
        return std::nullopt;
      }
      // The key is taken from the file just written, not from memory, so it passes the same owner,
      // type and size checks as an existing one.
      r = ReadKeyFile(path, key);
    }
  }
  if (r != KeyRead::Ok) {
    LOG_ERROR_LINE(r == KeyRead::Foreign ? "rpc: rpc.key is not a private file of this user"
                                         : "rpc: cannot read rpc.key");
    return std::nullopt;
  }
  cached_path = path;
  cached = key;
  return cached;
}

bool RandomNonce(Nonce& out) { return win32::RandomBytes(out.data(), out.size()); }

// Layout: four magic bytes, one version byte, then the nonce. ParseClientHello relies on these
// offsets and on the exact total length.
std::string ClientHello(const Nonce& nc) {
  std::string s(kMagic, sizeof kMagic);
  s += static_cast<char>(kVersion);
  s.append(reinterpret_cast<const char*>(nc.data()), nc.size());
  return s;
}

// The size is compared first, which makes the fixed offsets below valid. `nc` is left alone when
// the hello is refused.
bool ParseClientHello(const std::string& bytes, Nonce& nc) {
  if (bytes.size() != kClientHelloBytes || bytes.compare(0, 4, kMagic, 4) != 0 ||
      static_cast<uint8_t>(bytes[4]) != kVersion)
    return false;
  std::memcpy(nc.data(), bytes.data() + 5, kNonceBytes);
  return true;
}

// Both nonces go into the proof, so one made for a different client nonce does not match. The text
// in front differs from those of HeadTag and BodyTag, which keeps a tag made for one purpose from
// passing as another.
Tag ServerProof(const Key& key, const Nonce& nc, const Nonce& ns) {
  std::string msg = "corvanta-rpc server";
  msg.append(reinterpret_cast<const char*>(nc.data()), nc.size());
  msg.append(reinterpret_cast<const char*>(ns.data()), ns.size());
  return Mac(key, {msg});
}

std::string ServerHello(const Key& key, const Nonce& nc, const Nonce& ns) {
  std::string s(kMagic, sizeof kMagic);
  s += static_cast<char>(kVersion);
  s.append(reinterpret_cast<const char*>(ns.data()), ns.size());
  Tag proof = ServerProof(key, nc, ns);
  s.append(reinterpret_cast<const char*>(proof.data()), proof.size());
  return s;
}

// Recomputes the proof from the client's own nonce and the server nonce just received. `ns` is
// already overwritten when the proof turns out wrong, so it must not be used after a false result.
bool CheckServerHello(const Key& key, const Nonce& nc, const std::string& bytes, Nonce& ns) {
  if (bytes.size() != kServerHelloBytes || bytes.compare(0, 4, kMagic, 4) != 0 ||
      static_cast<uint8_t>(bytes[4]) != kVersion)
    return false;
  std::memcpy(ns.data(), bytes.data() + 5, kNonceBytes);
  Tag proof{};
  std::memcpy(proof.data(), bytes.data() + 5 + kNonceBytes, kTagBytes);
  return TagsEqual(proof, ServerProof(key, nc, ns));
}

// Covers everything in the head, so name and body length can be checked before the body is read.
// The sequence number gives otherwise equal requests different tags. The name length is cut to 16
// bits here; RequestFrame enforces the limit beforehand.
Tag HeadTag(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& name,
            uint32_t body_length) {
  std::string msg = "corvanta-rpc head";
  msg.append(reinterpret_cast<const char*>(nc.data()), nc.size());
  msg.append(reinterpret_cast<const char*>(ns.data()), ns.size());
  PutU64(msg, seq);
  PutU16(msg, static_cast<uint16_t>(name.size()));
  PutU32(msg, body_length);
  msg += name;
  return Mac(key, {msg});
}

// The tag covers the body together with the nonces and the sequence number, so a body cannot be
// moved to another position or nonce pair and still match.
Tag BodyTag(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& body) {
  std::string prefix = "corvanta-rpc body";
  prefix.append(reinterpret_cast<const char*>(nc.data()), nc.size());
  prefix.append(reinterpret_cast<const char*>(ns.data()), ns.size());
  PutU64(prefix, seq);
  // Streamed, so that a large body is not copied once more.
  return Mac(key, {prefix, body});
}

// Layout: name length in bytes 0 and 1, body length in 2 to 5, the tag from 6, then the name at
// kHeadFixedBytes. The getters of HeadReader use the same offsets.
std::string RequestHead(const Tag& head_tag, const std::string& name, uint32_t body_length) {
  std::string out;
  out.reserve(kHeadFixedBytes + name.size());
  PutU16(out, static_cast<uint16_t>(name.size()));
  PutU32(out, body_length);
  out.append(reinterpret_cast<const char*>(head_tag.data()), head_tag.size());
  out += name;
  return out;
}

// Builds the whole request: head, body, then body tag. An empty result means the name was empty or
// too long, or the body too large; a valid frame is never empty.
std::string RequestFrame(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq, const std::string& name,
                         const std::string& body) {
  if (name.empty() || name.size() > kMaxNameBytes || body.size() > kMaxFrameBytes) return {};
  const auto length = static_cast<uint32_t>(body.size());
  std::string out = RequestHead(HeadTag(key, nc, ns, seq, name, length), name, length);
  out.reserve(out.size() + body.size() + kTagBytes);
  out += body;
  Tag tag = BodyTag(key, nc, ns, seq, body);
  out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return out;
}

// Needs at least two bytes in `bytes_`. The casts to uint8_t keep a byte of 0x80 or more from
// being sign-extended.
size_t HeadReader::NameLength() const {
  return (static_cast<size_t>(static_cast<uint8_t>(bytes_[0])) << 8) | static_cast<uint8_t>(bytes_[1]);
}

// Works in two stages: first what the fixed part still lacks, then, once the name length is known,
// what the name lacks. With a 5-byte name and just the fixed part present, it returns 5. Readers
// that ask for no more than this leave the body in the socket.
size_t HeadReader::Missing() const {
  if (bytes_.size() < kHeadFixedBytes) return kHeadFixedBytes - bytes_.size();
  return kHeadFixedBytes + NameLength() - bytes_.size();
}

// Accepts at most Missing() bytes and ignores the rest. The name length is judged as soon as its
// two bytes are there, so a bad head is refused early and Missing() stays bounded.
bool HeadReader::Take(const char* data, size_t n) {
  n = std::min(n, Missing());
  bytes_.append(data, n);
  if (bytes_.size() >= 2) {
    size_t name_length = NameLength();
    if (name_length == 0 || name_length > kMaxNameBytes) return false;
  }
  return true;
}

std::string HeadReader::Name() const { return bytes_.substr(kHeadFixedBytes); }

uint32_t HeadReader::BodyLength() const { return GetU32(bytes_.data() + 2); }

Tag HeadReader::HeadTagOf() const {
  Tag t{};
  std::memcpy(t.data(), bytes_.data() + 6, kTagBytes);
  return t;
}

// Completeness is tested first because the getters read at fixed offsets. `seq` is the number the
// caller expects; it is not carried in the head, so a mismatch shows up only as a wrong tag.
bool HeadReader::TagValid(const Key& key, const Nonce& nc, const Nonce& ns, uint64_t seq) const {
  return Complete() && TagsEqual(HeadTagOf(), HeadTag(key, nc, ns, seq, Name(), BodyLength()));
}

// Some of the next `n` bytes into `buf`, waiting for them until `deadline`:
// how many arrived, or 0 when the peer closed, the deadline passed or the
// socket failed.
static size_t RecvSome(int fd, char* buf, size_t n, Clock::time_point deadline) {
  // Reading is tried before waiting, so bytes already in the socket are delivered even when the
  // deadline has passed. `n` must not be 0, as an empty read would look like a closed peer.
  for (;;) {
    ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) return 0;  // peer closed
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLIN, deadline)) return 0;
  }
}

bool RecvHead(int fd, HeadReader& head, Clock::time_point deadline) {
  head.Reset();
  return RecvRestOfHead(fd, head, deadline);
}

// Continues with whatever `head` already holds, whereas RecvHead clears it first. Two rounds are
// the minimum for a fresh head, since the name's length is known only after the fixed part.
bool RecvRestOfHead(int fd, HeadReader& head, Clock::time_point deadline) {
  char buf[kMaxHeadBytes];
  while (!head.Complete()) {
    const size_t r = RecvSome(fd, buf, head.Missing(), deadline);
    if (r == 0 || !head.Take(buf, r)) return false;
  }
  return true;
}

// The length counts the status byte as well: a 10-byte body gives a length of 11 and a frame of 15
// bytes. A receiver's payload therefore starts with the status.
std::string ResponseFrame(uint8_t status, const std::string& body) {
  std::string out;
  out.reserve(5 + body.size());
  PutU32(out, static_cast<uint32_t>(1 + body.size()));
  out += static_cast<char>(status);
  out += body;
  return out;
}

// CRYPTO_memcmp takes the same time wherever the tags differ, so timing does not reveal how many
// leading bytes were right.
bool TagsEqual(const Tag& a, const Tag& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

void PutU32(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 24) & 0xFF);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Reads the byte order PutU32 writes; `p` must point to at least four bytes. Widening to uint32_t
// before the shift keeps a top byte of 0x80 or more from overflowing a signed int.
uint32_t GetU32(const char* p) {
  auto b = reinterpret_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// After false, part of the data may already be sent, so the stream can stand in the middle of a
// frame. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
bool SendAll(int fd, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Sends while watching for an early reply. True with `answered` set means sending stopped because
// there is something to read, possibly just the end of the stream, and part of the request may be
// unsent. True without it means everything was sent.
bool SendRequest(int fd, std::string_view data, Clock::time_point deadline, bool& answered) {
  answered = false;
  size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    int rc = ::poll(&p, 1, PollTimeout(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (rc == 0) {
      if (deadline != kNoDeadline && Clock::now() >= deadline) return false;
      continue;
    }
    if (p.revents & POLLIN) {
      answered = true;
      return true;
    }
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A peer that stopped reading may still have left its answer behind.
    pollfd q{fd, POLLIN, 0};
    // A timeout of 0 only looks at what is there now, so a broken connection does not hold up the
    // caller.
    answered = ::poll(&q, 1, 0) > 0;
    return answered;
  }
  return true;
}

// For n = 200000 the buffer grows from 65536 to 131072 to 200000. With n = 0 it succeeds without
// touching the socket. After a failure `out` may hold unfilled bytes.
bool RecvExact(int fd, size_t n, std::string& out, Clock::time_point deadline) {
  // The buffer grows with the bytes that really arrive: a length announced by
  // a peer that has not proved anything yet must not reserve memory by itself.
  constexpr size_t kStep = 64 * 1024;
  out.clear();
  out.resize(std::min(n, kStep));
  size_t got = 0;
  while (got < n) {
    if (got == out.size()) out.resize(std::min(n, out.size() * 2));
    const size_t r = RecvSome(fd, out.data() + got, out.size() - got, deadline);
    if (r == 0) return false;
    got += r;
  }
  return true;
}

// Allocates all `n` bytes before the first one arrives, which saves the regrowth of RecvExact but
// suits only lengths the caller has already bounded.
bool RecvKnown(int fd, size_t n, std::string& out, Clock::time_point deadline) {
  out.clear();
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    const size_t r = RecvSome(fd, out.data() + got, n - got, deadline);
    if (r == 0) return false;
    got += r;
  }
  return true;
}

// `out` comes in with the first bytes of the data, and reading goes on behind them; anything
// beyond `n` is cut off. Memory grows in the same doubling steps as in RecvExact.
bool RecvRest(int fd, size_t n, std::string& out, Clock::time_point deadline) {
  constexpr size_t kStep = 64 * 1024;
  size_t got = std::min(out.size(), n);
  out.resize(std::min(n, std::max(got, kStep)));
  while (got < n) {
    if (got == out.size()) out.resize(std::min(n, out.size() * 2));
    const size_t r = RecvSome(fd, out.data() + got, out.size() - got, deadline);
    if (r == 0) return false;
    got += r;
  }
  out.resize(n);
  return true;
}

// Reads up to 16 KB at once, so a short answer usually needs a single recv, where RecvFrame needs
// separate ones for length and payload. The price is that bytes behind the frame may be taken from
// the socket too.
bool RecvAnswerFrame(int fd, std::string& payload, Clock::time_point deadline, bool& trailing) {
  trailing = false;
  // The answer cannot be there yet: wait first, then read what came.
  char buf[16 * 1024];
  size_t got = 0;
  while (got < 4) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const size_t r = RecvSome(fd, buf + got, sizeof buf - got, deadline);
    if (r == 0) return false;
    got += r;
  }
  const uint32_t len = GetU32(buf);
  if (len > kMaxFrameBytes) return false;
  const size_t in_buf = got - 4;
  // If 20 bytes came and the length says 10, 16 follow the prefix: 10 become the payload, 6 are
  // dropped and `trailing` is set. The stream then no longer stands at a frame boundary.
  trailing = in_buf > len;
  payload.assign(buf + 4, std::min<size_t>(in_buf, len));
  return RecvRest(fd, len, payload, deadline);
}

bool RecvFrame(int fd, std::string& payload, Clock::time_point deadline) {
  std::string head;
  if (!RecvExact(fd, 4, head, deadline)) return false;
  uint32_t len = GetU32(head.data());
  if (len > kMaxFrameBytes) return false;
  return RecvExact(fd, len, payload, deadline);
}

// The caller owns the returned descriptor and must close it; it stays non-blocking. A result of -1
// covers port 0, refusal and a passed deadline alike.
int ConnectLoopback(uint16_t tcp_port, Clock::time_point deadline) {
  if (tcp_port == 0) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Without TCP_NODELAY a small frame could be held back until earlier data is acknowledged. The
  // result is ignored, as a failure costs only speed.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(tcp_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An interrupted connect goes on in the background, like one in progress.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if ((errno != EINPROGRESS && errno != EINTR) || !WaitFor(fd, POLLOUT, deadline)) {
      ::close(fd);
      return -1;
    }
    // Being writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Zero or a negative number means no limit. The result is a point in time, so passing it to
// several calls bounds them all together.
Clock::time_point DeadlineIn(int seconds) {
  if (seconds <= 0) return kNoDeadline;
  return Clock::now() + std::chrono::seconds(seconds);
}

}  // namespace rpc::wire
