// The session while a hand-over or a token refresh replaces it on another
// thread: every value a reader takes belongs wholly to one hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "context/GLobalData.h"
#include "session/SessionSnapshot.h"
#include "session/UserContext.h"

namespace {

// Texts long enough to live outside the string object and of equal length,
// so that a value rewritten in place under a reader shows up as a mixture.
SessionSnapshot Session(char c, uint64_t xid) {
  SessionSnapshot s;
  s.token = std::string(4096, c);
  s.cryptoType = 1;
  s.key.keyText = std::string(512, c);
  s.key.clientKey = std::string(64, c);
  s.key.XID = xid;
  s.userXid = xid;
  s.privateHome = xid * 10;
  s.userName = std::string(100, c);
  return s;
}

bool Whole(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of(s.empty() ? 'a' : s[0]) == std::string::npos;
}

TEST(SessionSnapshot, ReadersNeverSeeAHalfReplacedSession) {
  const SessionSnapshot a = Session('a', 1), b = Session('b', 2);
  session_snapshot::Publish(a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread publisher([&] {
    for (int i = 0; !stop.load(); ++i) session_snapshot::Publish(i % 2 ? a : b);
  });
  // The refresh path of the interface program replaces only the token.
  std::thread refresher([&] {
    for (int i = 0; !stop.load(); ++i) CUserContext::GetInstance().setToken(i % 2 ? a.token : b.token);
  });
  auto reader = [&] {
    CUserContext& uc = CUserContext::GetInstance();
    GLobalData& g = GLobalData::GetInstance();
    for (int i = 0; i < 20000; ++i) {
      // One snapshot pairs token, key and user of the same hand-over.
      const auto snap = session_snapshot::Current();
      const char c = snap->token[0];
      if (!Whole(snap->token, 4096) || snap->key.keyText[0] != c || snap->userName[0] != c ||
          snap->userXid != (c == 'a' ? 1u : 2u))
        ++torn;
      if (!Whole(uc.getToken(), 4096)) ++torn;
      const VAesFileVR3::UsrEncryptKeyInfo_t key = g.GetEncryptKeyInfo();
      if (!Whole(key.keyText, 512) || !Whole(key.clientKey, 64) || key.clientKey[0] != key.keyText[0]) ++torn;
      const UserInfo user = uc.getUserInfo();
      if (!Whole(user.user_name, 100) || user.xid != (user.user_name[0] == 'a' ? 1u : 2u)) ++torn;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(reader);
  for (auto& r : readers) r.join();
  stop = true;
  publisher.join();
  refresher.join();
  EXPECT_EQ(torn.load(), 0);
  session_snapshot::Publish(SessionSnapshot());
}

}  // namespace
