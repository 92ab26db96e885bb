#pragma once
// The port registry: each program's RPC port in config.ini in the program
// home, one section per program named after it, key "port". A server writes
// the port it really bound; callers read the port of the program they want.
// Every access takes the named lock "service_port_mgr", so programs that
// read and write at the same moment never lose each other's lines.
#include <functional>
#include <string>

namespace ServicePortMgr {

// Sections and default ports. 70000 and 80000 are above 65535 on purpose: the
// RPC layer maps every port number the same way on both sides.
inline constexpr const char* kCorvantaAppSection = "CorvantaApp";
inline constexpr const char* kKeeperdSection = "Keeperd";
inline constexpr const char* kLedgerdSection = "Ledgerd";
inline constexpr const char* kBulletindSection = "Bulletind";
inline constexpr const char* kDraftwatchSection = "Draftwatch";
inline constexpr const char* kShuttledSection = "Shuttled";
constexpr int kCorvantaAppPort = 30000;
constexpr int kKeeperdPort = 40000;
constexpr int kLedgerdPort = 50000;
constexpr int kBulletindPort = 60000;
constexpr int kDraftwatchPort = 70000;
constexpr int kShuttledPort = 80000;

// A server that cannot bind its port tries the next ones, at most this many
// ports in all.
constexpr int kPortSearchLimit = 1000;

// The port in `section`, or `default_port` when config.ini is missing, lacks
// the section or key, or holds something that is not a positive decimal
// number.
int ReadPort(const std::string& section, int default_port);

// The next-port rule of the servers: calls `start(port)` for `first`,
// first + 1, ... (at most kPortSearchLimit ports) until a call returns
// without throwing; `failed(port)`, when given, is told of each port whose
// start threw. The port that started, or 0 when none did.
int StartOnFreePort(int first, const std::function<void(int)>& start, const std::function<void(int)>& failed = {});

// Writes `port` into this program's own section. Only that section's "port"
// line changes (the section is appended when missing); every other line of
// the file stays byte for byte. Nothing is written when config.ini does not
// exist. True when the file was written.
bool WritePort(int port);

// The section WritePort writes: the running executable's file name unless
// set here (programs whose file name differs from their section set it).
void SetOwnSection(const std::string& section);
std::string OwnSection();

// The file both operations use: win32::ProgramHome() + "config.ini".
std::string ConfigPath();

// The text of `config` with `section`'s port line set to `port` (pure; used
// by WritePort).
std::string SetPortInText(const std::string& config, const std::string& section, int port);
// The port in `section` of `config`, or `default_port` (pure; used by ReadPort).
int PortFromText(const std::string& config, const std::string& section, int default_port);

}  // namespace ServicePortMgr
